/*
 * Turns a host name into numeric address strings with one blocking getaddrinfo call, or throws if
 * the lookup reports an error.
 */
#include "net/dns/NameResolver.h"

#include "core/Exception.h"
#include "core/text/fmt.h"
#include "net/socket/addrinfo.h"

namespace korvo {

std::vector<std::string> NameResolver::resolve(const std::string& hostname) const
{
  // Port 0 will do, since only the address part of each endpoint is kept.
  const AddressLookup lookup = callGetaddrinfo(hostname, 0, family_, sockType_);
  if (lookup.error != nullptr) {
    throw DlAbortEx(
        fmt(_("Failed to resolve the hostname %s, cause: %s"), hostname.c_str(), lookup.error),
        error_code::NAME_RESOLVE_ERROR);
  }
  std::vector<std::string> addresses;
  addresses.reserve(lookup.addresses.size());
  for (const SockAddr& address : lookup.addresses) {
    addresses.push_back(address.toEndpoint().addr);
  }
  return addresses;
}

} // namespace korvo
