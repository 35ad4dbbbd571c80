/*
 * Drives a torrent's announces from the event loop: each turn of execute() settles a request that
 * has stopped, ends the command if nothing is left to announce, and otherwise issues the next
 * request that is due. BtAnnounce decides on the tracker and the timing, and at most one request
 * is held in request_. Failures go on through the trackers without a pause; a success or the end
 * of the list starts the wait.
 */
#include "bittorrent/tracker/TrackerWatcherCommand.h"

#include "bittorrent/peer/PeerInitiateConnectionCommand.h"
#include "bittorrent/swarm/BtRegistry.h"
#include "bittorrent/swarm/BtRuntime.h"
#include "bittorrent/swarm/PeerStorage.h"
#include "bittorrent/tracker/AnnRequest.h"
#include "bittorrent/tracker/BtAnnounce.h"
#include "bittorrent/tracker/UDPTrackerClient.h"
#include "core/log/log.h"
#include "core/uri/uri_split.h"
#include "engine/group/RequestGroup.h"
#include "engine/loop/DownloadEngine.h"

namespace korvo {

TrackerWatcherCommand::TrackerWatcherCommand(cuid_t cuid, DownloadEngine& engine,
                                             TorrentRefs torrent,
                                             std::shared_ptr<BtAnnounce> btAnnounce)
    : Command(cuid), engine_(engine), torrent_(std::move(torrent)),
      btAnnounce_(std::move(btAnnounce)),
      udpTrackerClient_(engine.getBtRegistry().getUDPTrackerClient())
{
  torrent_.group.increaseNumCommand();
  if (udpTrackerClient_) {
    udpTrackerClient_->increaseWatchers();
  }
  // The first announce is due already.
  engine_.wake(*this);
}

TrackerWatcherCommand::~TrackerWatcherCommand()
{
  torrent_.group.decreaseNumCommand();
  if (udpTrackerClient_) {
    udpTrackerClient_->decreaseWatchers();
  }
}

bool TrackerWatcherCommand::execute()
{
  if (torrent_.group.isForceHaltRequested()) {
    if (abortAnnounce()) {
      return true;
    }
    engine_.requeue(*this);
    return false;
  }
  // This must precede the check below: noMoreAnnounce() stays false while an announce is in
  // flight, and settling the request is what ends that.
  if (request_ && request_->stopped()) {
    concludeAnnounce();
  }
  if (btAnnounce_->noMoreAnnounce()) {
    KV_LOG_DEBUG("no more announce");
    return true;
  }
  if (!request_) {
    request_ = createAnnounce();
    if (request_) {
      request_->issue();
      KV_LOG_DEBUG("tracker request created");
    }
  }
  engine_.requeue(*this);
  return false;
}

bool TrackerWatcherCommand::abortAnnounce()
{
  // Even an answered request is waited for: its commands may not have ended yet.
  if (!request_ || request_->stopped()) {
    return true;
  }
  request_->stop();
  engine_.setRefreshInterval(std::chrono::milliseconds::zero());
  return false;
}

void TrackerWatcherCommand::concludeAnnounce()
{
  // Emptying request_ first lets execute() issue an announce to the next tracker in the same turn.
  const auto request = std::move(request_);
  if (request->success() && request->processResponse(*btAnnounce_)) {
    btAnnounce_->announceSuccess();
    btAnnounce_->resetAnnounce();
    addConnection();
    return;
  }
  btAnnounce_->announceFailure();
  // With two tiers of one tracker each, the first failure goes on to the second tier; the second
  // failure passes the end, and the wait begins before the first tier is tried again.
  if (btAnnounce_->isAllAnnounceFailed()) {
    btAnnounce_->resetAnnounce();
  }
}

std::unique_ptr<AnnRequest> TrackerWatcherCommand::createAnnounce()
{
  while (!btAnnounce_->isAllAnnounceFailed() && btAnnounce_->isAnnounceReady()) {
    const std::string url = btAnnounce_->getAnnounceUrl();
    const auto parts = uri_split(url);
    if (!parts) {
      // A URL that does not parse counts as a failed tracker, which moves the list on, so the loop
      // does not meet the same entry again and again.
      btAnnounce_->announceFailure();
      continue;
    }
    std::unique_ptr<AnnRequest> request;
    if (udpTrackerClient_ && uri::getFieldString(*parts, URI_FIELD_SCHEME, url) == "udp") {
      const std::string host(uri::getFieldString(*parts, URI_FIELD_HOST, url));
      request =
          std::make_unique<UDPAnnRequest>(engine_, *this, udpTrackerClient_,
                                          btAnnounce_->createUDPTrackerRequest(host, parts->port));
    } else {
      request = std::make_unique<HTTPAnnRequest>(engine_, *this, torrent_.group, url);
    }
    // This has to follow the building of the request. Once an announce is in flight none is due,
    // and createUDPTrackerRequest() would return null.
    btAnnounce_->announceStart();
    return request;
  }
  if (btAnnounce_->isAllAnnounceFailed()) {
    btAnnounce_->resetAnnounce();
  }
  return nullptr;
}

void TrackerWatcherCommand::addConnection()
{
  while (torrent_.btRuntime->wantsPeers()) {
    const auto peer = connectToNextPeer(engine_, torrent_);
    if (!peer) {
      return;
    }
    KV_LOG_DEBUG("CUID#%ld - Adding new command CUID#%ld", getCuid(), peer->getCuid());
  }
}

} // namespace korvo
