#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/uri/uri_split.h"
#include "storage/uri/URISelector.h"

// What every choice among mirrors shares.

namespace korvo {

/// A server known to be faster than this, in bytes per second, counts as fast.
inline constexpr int FAST_SERVER_THRESHOLD = 20 * 1024;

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

/// Picks the fastest of the first ten mirrors that are faster than a threshold.
class FastestMirror {
public:
  explicit FastestMirror(int64_t threshold) : threshold_(threshold) {}

  void offer(UriList::const_iterator uri, int64_t speed)
  {
    if (speed > threshold_) {
      if (++candidates_ == 1 || speed > speed_) {
        uri_ = uri;
        speed_ = speed;
      }
    }
  }
  [[nodiscard]] bool hasSeenEnough() const noexcept { return candidates_ >= MAX_CANDIDATES; }
  [[nodiscard]] std::optional<UriList::const_iterator> get() const noexcept
  {
    return candidates_ > 0 ? std::optional(uri_) : std::nullopt;
  }

private:
  static constexpr int MAX_CANDIDATES = 10;

  UriList::const_iterator uri_{};
  int64_t threshold_;
  int64_t speed_ = 0;
  int candidates_ = 0;
};

} // namespace korvo
