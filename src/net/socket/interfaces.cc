/*
 * Lists the host's addresses through getifaddrs and answers two kinds of question from them: which
 * addresses a named interface has, and which IP families the host can use beyond itself. The first
 * is read afresh at each call. The second is kept in two flags that checkAddrconfig() recomputes,
 * so the getters tell the state of its last run.
 */
#include "net/socket/interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "core/CHandle.h"
#include "core/log/log.h"
#include "core/text/strings.h"

namespace korvo::net {

namespace {

// Until checkAddrconfig() runs, both families count as configured.
bool ipv4AddrConfigured = true;
bool ipv6AddrConfigured = true;

struct InterfaceAddress {
  std::string interface;
  SockAddr address;
};

/// Every IPv4 and IPv6 address of the host. Nothing, with errno set, on a failure.
std::optional<std::vector<InterfaceAddress>> listAddresses()
{
  ifaddrs* entry = nullptr;
  if (getifaddrs(&entry) != 0) {
    return std::nullopt;
  }
  const CHandle<ifaddrs, freeifaddrs> owner(entry);
  std::vector<InterfaceAddress> addresses;
  for (; entry != nullptr; entry = entry->ifa_next) {
    // getifaddrs may report an interface without an address, with a null ifa_addr.
    const int family = entry->ifa_addr != nullptr ? entry->ifa_addr->sa_family : AF_UNSPEC;
    if (family == AF_INET || family == AF_INET6) {
      SockAddr address;
      address.length = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
      std::memcpy(&address.su, entry->ifa_addr, address.length);
      addresses.push_back({entry->ifa_name, address});
    }
  }
  return addresses;
}

bool reachesOtherHosts(const SockAddr& address)
{
  if (address.family() == AF_INET) {
    return address.su.in.sin_addr.s_addr != htonl(INADDR_LOOPBACK);
  }
  // A link-local address works only on its own link, so it does not count.
  const in6_addr* ipv6 = &address.su.in6.sin6_addr;
  return !IN6_IS_ADDR_LOOPBACK(ipv6) && !IN6_IS_ADDR_LINKLOCAL(ipv6);
}

} // namespace

std::vector<SockAddr> getNamedInterfaceAddresses(const std::string& name, int family)
{
  const auto all = listAddresses();
  if (!all) {
    KV_LOG_INFO(_("Failed to find given interface %s, cause: %s"), name.c_str(),
                util::safeStrerror(errno).c_str());
    return {};
  }
  std::vector<SockAddr> addresses;
  for (const auto& [interface, address] : *all) {
    // An interface can have several addresses, and each one that fits the family is kept.
    if (interface == name && (family == AF_UNSPEC || family == address.family())) {
      addresses.push_back(address);
    }
  }
  return addresses;
}

void checkAddrconfig()
{
  KV_LOG_INFO("Checking configured addresses");
  // Cleared before the listing, so a failure leaves both false. One fitting address is enough to
  // set a flag: a host with only INADDR_LOOPBACK and an IPv6 link-local address ends with 0 and 0.
  ipv4AddrConfigured = ipv6AddrConfigured = false;
  const auto all = listAddresses();
  if (!all) {
    KV_LOG_INFO("getifaddrs failed. Cause: %s", util::safeStrerror(errno).c_str());
    return;
  }
  for (const InterfaceAddress& entry : *all) {
    const SockAddr& address = entry.address;
    if (reachesOtherHosts(address)) {
      (address.family() == AF_INET ? ipv4AddrConfigured : ipv6AddrConfigured) = true;
      KV_LOG_INFO("Found configured address: %s", address.toEndpoint().addr.c_str());
    } else {
      KV_LOG_INFO("Not considered: %s", address.toEndpoint().addr.c_str());
    }
  }
  KV_LOG_INFO("IPv4 configured=%d, IPv6 configured=%d", ipv4AddrConfigured, ipv6AddrConfigured);
}

bool getIPv4AddrConfigured() noexcept
{
  return ipv4AddrConfigured;
}

bool getIPv6AddrConfigured() noexcept
{
  return ipv6AddrConfigured;
}

} // namespace korvo::net
