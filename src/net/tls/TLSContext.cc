/*
 * Converts between TLS versions and their names, and creates the OpenSSL implementation of
 * TLSContext.
 */
#include "net/tls/TLSContext.h"

#include "net/tls/OpenSSLTLSContext.h"

namespace korvo {

TLSVersion util::toTLSVersion(std::string_view name) noexcept
{
  // TLS 1.2 needs no comparison, as the fallback returns it anyway.
  for (const TLSVersion version : {TLS_VERSION_1_1, TLS_VERSION_1_3}) {
    if (name == korvo::toString(version)) {
      return version;
    }
  }
  return TLS_VERSION_1_2;
}

const char* toString(TLSVersion version) noexcept
{
  // Indexed by enumerator, so the order must match TLSVersion.
  constexpr const char* NAMES[] = {"an unknown version", "TLSv1.1", "TLSv1.2", "TLSv1.3"};
  return NAMES[version];
}

std::unique_ptr<TLSContext> TLSContext::make(TLSSessionSide side, TLSVersion minimum)
{
  return std::make_unique<OpenSSLTLSContext>(side, minimum);
}

} // namespace korvo
