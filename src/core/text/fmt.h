#pragma once

#include <cstdarg>
#include <string>

namespace korvo {

/// printf into a string, for messages only: the result is cut after 2047 characters.
[[nodiscard, gnu::format(printf, 1, 2)]] std::string fmt(const char* format, ...);
[[nodiscard, gnu::format(printf, 1, 0)]] std::string vfmt(const char* format, va_list arguments);

/// The name of the message catalogue.
inline constexpr const char* TEXT_DOMAIN = "korvo";

/// The text in the user's language, or `text` itself.
[[nodiscard, gnu::format_arg(1)]] const char* translate(const char* text) noexcept;

} // namespace korvo

#define _(text) ::korvo::translate(text)
