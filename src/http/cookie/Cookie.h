#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace korvo {

/// An HTTP cookie (RFC 6265). Times are seconds since the Unix epoch.
struct Cookie {
  static constexpr int64_t NEVER = std::numeric_limits<int64_t>::max();

  std::string name{};
  std::string value{};
  /// Without leading dots.
  std::string domain{};
  std::string path{};
  int64_t expiryTime = NEVER;
  int64_t creationTime = 0;
  int64_t lastAccessTime = 0;
  /// False for a session cookie, which never expires.
  bool persistent = false;
  /// Goes to `domain` alone, not to the hosts below it.
  bool hostOnly = false;
  bool secure = false;
  bool httpOnly = false;

  /// "name=value"
  [[nodiscard]] std::string toString() const;
  /// One line of a Netscape cookie file, without its end.
  [[nodiscard]] std::string toNsCookieFormat() const;

  [[nodiscard]] bool isExpired(int64_t now) const noexcept
  {
    return persistent && expiryTime < now;
  }

  /// Whether the cookie goes with such a request. Host names are compared byte by byte.
  [[nodiscard]] bool match(std::string_view requestHost, std::string_view requestPath, int64_t now,
                           bool secureRequest) const;

  /// Identity: an equal cookie replaces this one in a jar.
  [[nodiscard]] bool operator==(const Cookie& other) const noexcept
  {
    return domain == other.domain && path == other.path && name == other.name;
  }
};

} // namespace korvo
