/*
 * Turns a host and port into socket addresses. An address that inet_pton accepts for the wanted
 * family is converted on the spot, giving one result; everything else goes to getaddrinfo, whose
 * linked list is copied into a vector and then freed. A failed lookup returns an error text and no
 * addresses instead of throwing.
 */
#include "net/socket/addrinfo.h"

#include <arpa/inet.h>

#include <cstring>

#include "core/CHandle.h"
#include "core/address/address.h"

namespace korvo {

namespace {

int defaultAIFlags = AI_ADDRCONFIG;

/// The common case, without the resolver's allocations and its survey of the host's addresses.
std::optional<SockAddr> parsePlainAddress(const std::string& host, uint16_t port, int family)
{
  SockAddr address;
  // AF_UNSPEC lets both parsers try, while a fixed family skips the other one's parser, so an IPv4
  // address asked for as AF_INET6 is left to getaddrinfo.
  if (family != AF_INET6 && inet_pton(AF_INET, host.c_str(), &address.su.in.sin_addr) == 1) {
    address.su.in.sin_family = AF_INET;
    address.su.in.sin_port = htons(port);
    address.length = sizeof(sockaddr_in);
    return address;
  }
  if (family != AF_INET && inet_pton(AF_INET6, host.c_str(), &address.su.in6.sin6_addr) == 1) {
    address.su.in6.sin6_family = AF_INET6;
    address.su.in6.sin6_port = htons(port);
    address.length = sizeof(sockaddr_in6);
    return address;
  }
  return std::nullopt;
}

} // namespace

void setDefaultAIFlags(int flags) noexcept
{
  defaultAIFlags = flags;
}

AddressLookup callGetaddrinfo(const std::optional<std::string>& host, uint16_t port, int family,
                              int sockType, int flags)
{
  flags |= defaultAIFlags;
  if (host) {
    if (const std::optional<SockAddr> address = parsePlainAddress(*host, port, family)) {
      return {{*address}};
    }
    if (util::isNumericHost(*host)) {
      // An address is an address, whichever families this host has.
      flags &= ~AI_ADDRCONFIG;
    }
  }

  addrinfo hints{};
  hints.ai_flags = flags;
  hints.ai_family = family;
  hints.ai_socktype = sockType;
  addrinfo* found = nullptr;
  const int error =
      getaddrinfo(host ? host->c_str() : nullptr, std::to_string(port).c_str(), &hints, &found);
  if (error != 0) {
    return {{}, gai_strerror(error)};
  }
  // Holds the head of the list, because the loop moves `found` along until it is null.
  const CHandle<addrinfo, freeaddrinfo> owner(found);
  AddressLookup lookup;
  for (; found != nullptr; found = found->ai_next) {
    SockAddr& address = lookup.addresses.emplace_back();
    std::memcpy(&address.su, found->ai_addr, found->ai_addrlen);
    address.length = found->ai_addrlen;
  }
  return lookup;
}

} // namespace korvo
