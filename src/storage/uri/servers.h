#pragma once

#include <algorithm>
#include <cstddef>
#include <optional>
#include <string_view>

#include "core/uri/uri_split.h"
#include "storage/uri/URISelector.h"

// What every choice among mirrors shares.

namespace korvo {

/// A server known to be faster than this, in bytes per second, counts as fast.
inline constexpr int FAST_SERVER_THRESHOLD = 20 * 1024;
/// A search through a long list of mirrors stops after this many fast ones.
inline constexpr size_t MAX_FAST_CANDIDATES = 10;

struct ServerName {
  std::string_view host;
  std::string_view scheme;
};

/// Views into `uri`; nothing when it does not split.
[[nodiscard]] inline std::optional<ServerName> serverOf(std::string_view uri)
{
  const auto parts = uri_split(uri);
  if (!parts) {
    return std::nullopt;
  }
  return ServerName{uri::getFieldString(*parts, URI_FIELD_HOST, uri),
                    uri::getFieldString(*parts, URI_FIELD_SCHEME, uri)};
}

[[nodiscard]] inline bool isUsedHost(const UsedHosts& usedHosts, std::string_view host)
{
  return std::ranges::any_of(usedHosts, [&](const auto& used) { return used.second == host; });
}

} // namespace korvo
