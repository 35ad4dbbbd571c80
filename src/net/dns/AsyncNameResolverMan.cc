/*
 * Runs an AsyncNameResolver for each enabled address family of a host, and merges their states and
 * addresses. startAsync creates the resolvers and registers them with the event poll; getStatus
 * then tells when the merged answer is ready. Registration and ownership end separately:
 * disableNameResolverCheck leaves the poll but keeps the results, and reset drops the resolvers as
 * well. configureAsyncNameResolverMan has to run before startAsync, since the servers and families
 * are read when the lookups start.
 */
#include "net/dns/AsyncNameResolverMan.h"

#include <sys/socket.h>

#include "core/log/log.h"
#include "core/text/strings.h"
#include "net/dns/AsyncNameResolver.h"
#include "net/poll/Command.h"
#include "net/poll/EventPoll.h"
#include "net/socket/interfaces.h"
#include "options/Option.h"
#include "options/prefs.h"

namespace korvo {

void AsyncNameResolverMan::startAsync(const std::string& hostname, EventPoll& poll,
                                      Command& command)
{
  // Must precede the two assignments, because it deregisters the old resolvers with the old poll_
  // and command_.
  reset();
  poll_ = &poll;
  command_ = &command;
  // AAAA goes first because getResolvedAddress lists the addresses in the order of the resolvers.
  if (ipv6_) {
    startLookup(AF_INET6, hostname);
  }
  if (ipv4_) {
    startLookup(AF_INET, hostname);
  }
  KV_LOG_INFO(_("CUID#%ld - Resolving hostname %s"), command.getCuid(), hostname.c_str());
}

void AsyncNameResolverMan::startLookup(int family, const std::string& hostname)
{
  const auto& resolver =
      resolvers_.emplace_back(std::make_shared<AsyncNameResolver>(family, servers_));
  resolver->resolve(hostname);
  poll_->addNameResolver(resolver, *command_);
}

AsyncNameResolverMan::Status AsyncNameResolverMan::getStatus() const noexcept
{
  bool anyPending = false;
  bool anySucceeded = false;
  for (const auto& resolver : resolvers_) {
    const bool succeeded = resolver->getStatus() == AsyncNameResolver::STATUS_SUCCESS;
    if (succeeded && resolver->getFamily() == AF_INET) {
      // Some servers never answer an AAAA query.
      return Status::DONE;
    }
    anySucceeded = anySucceeded || succeeded;
    anyPending = anyPending || !resolver->finished();
  }
  // An AAAA success while A is pending still gives WAITING, since IPv4 addresses may yet come. If
  // A then fails, the result is DONE with the IPv6 addresses alone.
  if (anyPending) {
    return Status::WAITING;
  }
  return anySucceeded || !started() ? Status::DONE : Status::FAILED;
}

std::vector<std::string> AsyncNameResolverMan::getResolvedAddress() const
{
  std::vector<std::string> addresses;
  for (const auto& resolver : resolvers_) {
    // A resolver that is pending or has failed contributes an empty list.
    const std::vector<std::string>& found = resolver->getResolvedAddresses();
    addresses.insert(addresses.end(), found.begin(), found.end());
  }
  return addresses;
}

const std::string& AsyncNameResolverMan::getLastError() const noexcept
{
  for (const auto& resolver : resolvers_) {
    if (resolver->getStatus() == AsyncNameResolver::STATUS_ERROR) {
      return resolver->getError();
    }
  }
  return KVSTR::NIL;
}

void AsyncNameResolverMan::disableNameResolverCheck()
{
  // Clearing poll_ makes a second call do nothing, as when the destructor runs after reset.
  if (EventPoll* poll = std::exchange(poll_, nullptr)) {
    for (const auto& resolver : resolvers_) {
      poll->deleteNameResolver(resolver, *command_);
    }
  }
}

void AsyncNameResolverMan::reset()
{
  disableNameResolverCheck();
  resolvers_.clear();
}

void configureAsyncNameResolverMan(AsyncNameResolverMan& man, const Option& option)
{
  if (!net::getIPv4AddrConfigured() && !net::getIPv6AddrConfigured()) {
    // The network may have come up since the start.
    net::checkAddrconfig();
  }
  // From here on families are only turned off, so one that the caller disabled earlier stays off.
  const bool hasIPv4 = net::getIPv4AddrConfigured();
  const bool hasIPv6 = net::getIPv6AddrConfigured();
  // A host with neither still has its loopback addresses, so it keeps both lookups.
  if (hasIPv6 && !hasIPv4) {
    man.setIPv4(false);
  }
  if ((hasIPv4 && !hasIPv6) || option.getAsBool(PREF_DISABLE_IPV6)) {
    man.setIPv6(false);
  }
  man.setServers(option.get(PREF_ASYNC_DNS_SERVER));
}

} // namespace korvo
