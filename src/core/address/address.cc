/*
 * Converts between address text, network-order bytes and socket addresses, and matches hosts
 * against blocks, proxy entries and certificate names. getBinAddr() decides what counts as
 * numeric, and isNumericHost(), inSameCidrBlock() and noProxyDomainMatch() build on it.
 * inPrivateAddress() and tlsHostnameMatch() compare text alone.
 */
#include "core/address/address.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>

#include "core/CHandle.h"
#include "core/Exception.h"
#include "core/text/fmt.h"
#include "core/text/numbers.h"
#include "core/text/strings.h"

namespace korvo::net {

namespace {

// The size of the address type, 4 or 16 bytes, becomes the size from which family() tells the two
// apart. Unused bytes stay zero, which the defaulted comparison relies on.
template <typename Address>
BinAddr toBinAddr(const Address& address)
{
  BinAddr binary{.size = sizeof(address)};
  std::memcpy(binary.data.data(), &address, sizeof(address));
  return binary;
}

/// The rarer notations: "127.1", "0x7f000001", "fe80::1%eth0".
std::optional<BinAddr> parseWithResolver(const std::string& text)
{
  addrinfo hints{};
  // Makes getaddrinfo() fail on a name instead of looking it up.
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0) {
    return std::nullopt;
  }
  // Frees the list on return, after the address has been copied out. A scope such as "%eth0" is
  // lost, because only sin6_addr is kept.
  const CHandle<addrinfo, freeaddrinfo> owner(found);
  return found->ai_family == AF_INET
             ? toBinAddr(reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr)
             : toBinAddr(reinterpret_cast<const sockaddr_in6*>(found->ai_addr)->sin6_addr);
}

} // namespace

std::optional<BinAddr> getBinAddr(std::string_view text)
{
  if (text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string terminated(text);
  if (in_addr address{}; inet_pton(AF_INET, terminated.c_str(), &address) == 1) {
    return toBinAddr(address);
  }
  if (in6_addr address{}; inet_pton(AF_INET6, terminated.c_str(), &address) == 1) {
    return toBinAddr(address);
  }
  return parseWithResolver(terminated);
}

std::string toAddressText(ByteView address)
{
  if (address.size() != sizeof(in_addr) && address.size() != sizeof(in6_addr)) {
    return {};
  }
  const int family = address.size() == sizeof(in_addr) ? AF_INET : AF_INET6;
  char text[INET6_ADDRSTRLEN];
  return util::makeString(inet_ntop(family, address.data(), text, sizeof(text)));
}

} // namespace korvo::net

namespace korvo::util {

bool isNumericHost(std::string_view host)
{
  return net::getBinAddr(host).has_value();
}

bool inPrivateAddress(std::string_view address) noexcept
{
  if (address.starts_with("172.")) {
    const std::string_view second = address.substr(4, 3);
    return second.size() == 3 && isDigit(second[1]) && second[2] == '.' && "16." <= second &&
           second <= "31.";
  }
  return address.starts_with("10.") || address.starts_with("192.168.");
}

bool inSameCidrBlock(std::string_view a, std::string_view b, size_t bits)
{
  const std::optional<net::BinAddr> first = net::getBinAddr(a);
  const std::optional<net::BinAddr> second = net::getBinAddr(b);
  if (!first || !second || first->size != second->size) {
    return false;
  }
  for (size_t i = 0; i < first->size && bits > 0; ++i) {
    // With 20 bits, two bytes are compared whole, and the third is shifted right by 4 so that only
    // its upper half counts. 0 bits match any two addresses of one family, and a count beyond the
    // address length compares all of it.
    const size_t compared = std::min<size_t>(bits, 8);
    if ((first->data[i] ^ second->data[i]) >> (8 - compared) != 0) {
      return false;
    }
    bits -= compared;
  }
  return true;
}

bool noProxyDomainMatch(std::string_view host, std::string_view entry)
{
  return host == entry || (entry.starts_with('.') && host.ends_with(entry) && !isNumericHost(host));
}

bool tlsHostnameMatch(std::string_view pattern, std::string_view host) noexcept
{
  constexpr size_t NONE = std::string_view::npos;
  const auto [label, domain] = divide(pattern, '.', false);
  const size_t wildcard = label.find('*');
  // Without a usable wildcard the names must be equal apart from case. That goes for "*.com",
  // whose domain has no further dot, and for "xn--" labels, where a "*" would stand inside encoded
  // text.
  if (wildcard == NONE || domain.find('.') == NONE || istartsWith(label, "xn--")) {
    return strieq(pattern, host);
  }
  const auto [hostLabel, hostDomain] = divide(host, '.', false);
  // "f*o.example.com" covers "foo.example.com". The length check makes "*" stand for at least one
  // character and keeps the prefix and suffix from overlapping: "ab*ba" does not cover "aba".
  return strieq(domain, hostDomain) && hostLabel.size() >= label.size() &&
         istartsWith(hostLabel, label.substr(0, wildcard)) &&
         iendsWith(hostLabel, label.substr(wildcard + 1));
}

namespace {

std::string toDottedQuad(uint32_t address)
{
  std::string text = std::to_string(address >> 24U);
  for (const unsigned shift : {16U, 8U, 0U}) {
    text.append(".").append(std::to_string((address >> shift) & 0xffU));
  }
  return text;
}

} // namespace

Endpoint getNumericNameInfo(const sockaddr* address, socklen_t length)
{
  // getnameinfo formats through printf, which shows where every request and datagram pays for it.
  if (sockaddr_in ipv4{}; address->sa_family == AF_INET && length >= sizeof(ipv4)) {
    // Copied rather than cast, so the caller's buffer needs no particular alignment; the length
    // check above keeps the read within it.
    std::memcpy(&ipv4, address, sizeof(ipv4));
    return {toDottedQuad(ntohl(ipv4.sin_addr.s_addr)), AF_INET, ntohs(ipv4.sin_port)};
  }
  char host[NI_MAXHOST];
  char service[NI_MAXSERV];
  const int error = getnameinfo(address, length, host, sizeof(host), service, sizeof(service),
                                NI_NUMERICHOST | NI_NUMERICSERV);
  if (error != 0) {
    throw DlAbortEx(fmt("Failed to get hostname and port. cause: %s", gai_strerror(error)));
  }
  return {host, address->sa_family, static_cast<uint16_t>(parseUIntNoThrow(service).value_or(0))};
}

} // namespace korvo::util
