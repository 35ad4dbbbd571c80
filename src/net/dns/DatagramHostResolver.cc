/*
 * Finds one address of a given family for a host, by a blocking or an asynchronous lookup as the
 * options choose. resolve returns nullopt while an asynchronous lookup runs, an empty string when
 * there is no address, and otherwise the address text. The caller repeats the call with the same
 * host until it gets a value, because a running lookup is not checked against the host passed in.
 */
#include "net/dns/DatagramHostResolver.h"

#include <sys/socket.h>

#include "core/Exception.h"
#include "core/address/address.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "net/dns/NameResolver.h"
#include "net/poll/Command.h"
#include "options/Option.h"
#include "options/prefs.h"

namespace korvo {

std::optional<std::string> DatagramHostResolver::resolve(const std::string& host)
{
  if (!option_.getAsBool(PREF_ASYNC_DNS)) {
    return resolveBlocking(host);
  }
  auto address = resolveAsync(host);
  if (!address) {
    return std::nullopt;
  }
  if (address->empty()) {
    // Read before the reset below drops the resolvers. A literal address of the other family
    // starts no lookup, so the status is then DONE and the text "No address returned".
    const bool failed = lookup_.getStatus() == AsyncNameResolverMan::Status::FAILED;
    KV_LOG_INFO(_("CUID#%ld - Name resolution for %s failed:%s"), command_.getCuid(), host.c_str(),
                failed ? lookup_.getLastError().c_str() : "No address returned");
  } else {
    KV_LOG_INFO(_("CUID#%ld - Name resolution complete: %s -> %s"), command_.getCuid(),
                host.c_str(), address->c_str());
  }
  // Without this, the next host would be given the answer of this lookup.
  lookup_.reset();
  return address;
}

std::string DatagramHostResolver::resolveBlocking(const std::string& host) const
{
  try {
    const auto addresses = NameResolver(SOCK_DGRAM, family_).resolve(host);
    return addresses.empty() ? std::string() : addresses.front();
  } catch (const RecoverableException& e) {
    KV_LOG_ERROR_EX(e, _("Exception caught"));
    // The caller cannot tell an exception from an empty answer; the reason goes to the log.
    return {};
  }
}

std::optional<std::string> DatagramHostResolver::resolveAsync(const std::string& host)
{
  // c-ares would ask the name servers about an IPv6 address, or one of the other family.
  if (const auto address = net::getBinAddr(host)) {
    return address->family() == family_ ? net::toAddressText(address->bytes()) : std::string();
  }
  if (!lookup_.started()) {
    configureAsyncNameResolverMan(lookup_, option_);
    // These follow configureAsyncNameResolverMan to override its choice of families, so that just
    // the one in family_ is looked up.
    lookup_.setIPv4(family_ == AF_INET);
    lookup_.setIPv6(family_ == AF_INET6);
    lookup_.startAsync(host, poll_, command_);
  }
  if (lookup_.getStatus() == AsyncNameResolverMan::Status::WAITING) {
    return std::nullopt;
  }
  const auto addresses = lookup_.getResolvedAddress();
  return addresses.empty() ? std::string() : addresses.front();
}

} // namespace korvo
