#pragma once

#include <cstdint>
#include <string>

namespace korvo {

/// One end of a connection.
struct Endpoint {
  /// Numeric, without brackets.
  std::string addr;
  /// AF_INET or AF_INET6.
  int family = 0;
  uint16_t port = 0;

  friend bool operator==(const Endpoint&, const Endpoint&) = default;
};

} // namespace korvo
