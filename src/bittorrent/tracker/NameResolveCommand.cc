/*
 * Looks up a UDP tracker's host over as many turns of the event loop as it takes, and ends once
 * the request has been handed to the client or completed with an error.
 */
#include "bittorrent/tracker/NameResolveCommand.h"

#include <sys/socket.h>

#include "bittorrent/tracker/UDPTrackerClient.h"
#include "core/address/address.h"
#include "engine/loop/DownloadEngine.h"

namespace korvo {

NameResolveCommand::NameResolveCommand(cuid_t cuid, DownloadEngine& engine,
                                       std::shared_ptr<UDPTrackerClient> client,
                                       std::shared_ptr<UDPTrackerRequest> request)
    : Command(cuid), engine_(engine), client_(std::move(client)), request_(std::move(request)),
      resolver_(AF_INET, engine.getOption(), engine.getEventPoll(), *this)
{
  setStatus(STATUS_REALTIME_ONCE);
}

bool NameResolveCommand::execute()
{
  if (engine_.isForceHaltRequested()) {
    request_->complete(UDPT_ERROR_SHUTDOWN);
    return true;
  }
  const std::string& host = request_->remoteAddr;
  auto address = util::isNumericHost(host) ? host : resolver_.resolve(host);
  // No value means that the lookup is still going on, so the command queues itself for another
  // turn. An empty string means that it failed.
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

} // namespace korvo
