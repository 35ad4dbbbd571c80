#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "http/cookie/Cookie.h"

/// The algorithms of RFC 6265, section 5. Times are seconds since the Unix epoch.
namespace korvo::cookie {

[[nodiscard]] constexpr bool goodPath(std::string_view path) noexcept
{
  return path.starts_with('/');
}

[[nodiscard]] std::string canonicalizeHost(std::string_view host);

[[nodiscard]] std::string_view withoutLeadingDots(std::string_view domain) noexcept;

/// Whether `requestHost` is `domain` or a name below it. Case-sensitive.
[[nodiscard]] bool domainMatch(std::string_view requestHost, std::string_view domain);

/// Whether `requestPath` is `path` or lies below it.
[[nodiscard]] bool pathMatch(std::string_view requestPath, std::string_view path) noexcept;

/// Finds a time of day, a day, a month and a year in `text`, in whatever order and punctuation.
[[nodiscard]] std::optional<int64_t> parseDate(std::string_view text);

/// The cookie of a Set-Cookie value. None when the value or one of the attributes that it is
/// judged by is malformed, or when it names a domain that `requestHost` does not belong to.
[[nodiscard]] std::optional<Cookie> parse(std::string_view setCookie, std::string_view requestHost,
                                          std::string_view defaultPath, int64_t creationTime);

} // namespace korvo::cookie
