#pragma once

#include <string>
#include <vector>

#include "net/socket/SockAddr.h"

// The addresses that this host has.

namespace korvo::net {

/// The addresses of the network interface of that name, in `family` (AF_UNSPEC: IPv4 and IPv6).
[[nodiscard]] std::vector<SockAddr> getNamedInterfaceAddresses(const std::string& name, int family);

/// Looks whether the host has an IPv4 and an IPv6 address, loopback and link-local ones aside.
void checkAddrconfig();

// What the last checkAddrconfig() found; true before the first.
[[nodiscard]] bool getIPv4AddrConfigured() noexcept;
[[nodiscard]] bool getIPv6AddrConfigured() noexcept;

} // namespace korvo::net
