#include "bittorrent/tracker/NameResolveCommand.h"

#include <sys/socket.h>

#include "bittorrent/tracker/UDPTrackerClient.h"
#include "core/Exception.h"
#include "core/address/address.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "engine/loop/DownloadEngine.h"
#include "net/dns/NameResolver.h"
#include "options/Option.h"
#include "options/prefs.h"

namespace korvo {

NameResolveCommand::NameResolveCommand(cuid_t cuid, DownloadEngine& engine,
                                       std::shared_ptr<UDPTrackerClient> client,
                                       std::shared_ptr<UDPTrackerRequest> request)
    : Command(cuid), engine_(engine), client_(std::move(client)), request_(std::move(request))
{
  setStatus(STATUS_REALTIME_ONCE);
}

bool NameResolveCommand::execute()
{
  if (engine_.isForceHaltRequested()) {
    request_->complete(UDPT_ERROR_SHUTDOWN);
    return true;
  }
  auto address = resolveHostname(request_->remoteAddr);
  if (!address) {
    engine_.requeue(*this);
    return false;
  }
  if (address->empty()) {
    request_->complete(UDPT_ERROR_NETWORK);
  } else {
    request_->remoteAddr = std::move(*address);
    client_->addRequest(request_);
  }
  return true;
}

std::optional<std::string> NameResolveCommand::resolveHostname(const std::string& host)
{
  if (util::isNumericHost(host)) {
    return host;
  }
  if (engine_.getOption().getAsBool(PREF_ASYNC_DNS)) {
    return resolveAsync(host);
  }
  try {
    const auto addresses = NameResolver(SOCK_DGRAM, AF_INET).resolve(host);
    return addresses.empty() ? std::string() : addresses.front();
  } catch (const RecoverableException& e) {
    KV_LOG_ERROR_EX(e, _("Exception caught"));
    return std::string();
  }
}

std::optional<std::string> NameResolveCommand::resolveAsync(const std::string& host)
{
  if (!resolver_.started()) {
    configureAsyncNameResolverMan(resolver_, engine_.getOption());
    resolver_.setIPv4(true);
    resolver_.setIPv6(false);
    resolver_.startAsync(host, engine_.getEventPoll(), *this);
  }
  const auto status = resolver_.getStatus();
  if (status == AsyncNameResolverMan::Status::WAITING) {
    return std::nullopt;
  }
  const auto addresses = resolver_.getResolvedAddress();
  if (addresses.empty()) {
    KV_LOG_INFO(_("CUID#%ld - Name resolution for %s failed:%s"), getCuid(), host.c_str(),
                status == AsyncNameResolverMan::Status::FAILED ? resolver_.getLastError().c_str()
                                                               : "No address returned");
    return std::string();
  }
  KV_LOG_INFO(_("CUID#%ld - Name resolution complete: %s -> %s"), getCuid(), host.c_str(),
              addresses.front().c_str());
  return addresses.front();
}

} // namespace korvo
