/*
 * Creates OpenSSL sessions and decides whether a certificate's names cover a host.
 */
#include "net/tls/TLSSession.h"

#include <algorithm>

#include "core/address/address.h"
#include "net/tls/OpenSSLTLSSession.h"

namespace korvo {

std::unique_ptr<TLSSession> TLSSession::make(TLSContext& context)
{
  // The unchecked cast relies on TLSContext::make() producing only OpenSSLTLSContext objects.
  return std::make_unique<OpenSSLTLSSession>(static_cast<OpenSSLTLSContext&>(context));
}

bool net::verifyHostname(const std::string& hostname, const std::vector<std::string>& dnsNames,
                         const std::vector<std::string>& ipAddresses, const std::string& commonName)
{
  if (const std::optional<BinAddr> address = getBinAddr(hostname)) {
    // Listed addresses are compared as bytes, but the common name as text, so there the spelling
    // must be identical.
    return ipAddresses.empty()
               ? commonName == hostname
               : std::ranges::find(ipAddresses, asChars(address->bytes())) != ipAddresses.end();
  }
  const auto matches = [&](const std::string& name) {
    return util::tlsHostnameMatch(name, hostname);
  };
  // Once DNS names are listed, a matching common name no longer helps.
  return dnsNames.empty() ? matches(commonName) : std::ranges::any_of(dnsNames, matches);
}

} // namespace korvo
