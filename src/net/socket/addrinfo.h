#pragma once

#include <netdb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "net/socket/SockAddr.h"

namespace korvo {

/// The flags that every callGetaddrinfo() adds to its own; AI_ADDRCONFIG at first.
void setDefaultAIFlags(int flags) noexcept;

struct AddressLookup {
  std::vector<SockAddr> addresses;
  /// The resolver's text when the lookup failed, else null.
  const char* error = nullptr;
};

/// getaddrinfo; blocks unless `host` is numeric. Without a host the result is the wildcard address
/// under AI_PASSIVE, and else the loopback address.
[[nodiscard]] AddressLookup callGetaddrinfo(const std::optional<std::string>& host, uint16_t port,
                                            int family, int sockType, int flags = 0);

} // namespace korvo
