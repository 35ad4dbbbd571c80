#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

namespace korvo {

/// Looks host names up through the system's resolver, which blocks the loop.
class NameResolver {
public:
  /// `sockType` is SOCK_STREAM or SOCK_DGRAM.
  explicit NameResolver(int sockType, int family = AF_UNSPEC) noexcept
      : sockType_(sockType), family_(family)
  {}

  /// The numeric addresses, in the system's order. Throws DlAbortEx (NAME_RESOLVE_ERROR).
  [[nodiscard]] std::vector<std::string> resolve(const std::string& hostname) const;

private:
  int sockType_;
  int family_;
};

} // namespace korvo
