/*
 * Keeps a torrent's choke rounds going: at each turn it asks the peer storage whether a round is
 * due, runs it if so and requeues itself; once the runtime halts, it ends without another round.
 */
#include "bittorrent/peer/PeerChokeCommand.h"

#include <utility>

#include "bittorrent/swarm/BtRuntime.h"
#include "bittorrent/swarm/PeerStorage.h"
#include "engine/loop/DownloadEngine.h"

namespace korvo {

PeerChokeCommand::PeerChokeCommand(cuid_t cuid, DownloadEngine& engine,
                                   std::shared_ptr<PeerStorage> peerStorage,
                                   std::shared_ptr<BtRuntime> btRuntime)
    : Command(cuid), engine_(engine), peerStorage_(std::move(peerStorage)),
      btRuntime_(std::move(btRuntime))
{}

bool PeerChokeCommand::execute()
{
  if (btRuntime_->isHalt()) {
    return true;
  }
  if (peerStorage_->chokeRoundIntervalElapsed()) {
    peerStorage_->executeChoke();
  }
  engine_.requeue(*this);
  return false;
}

} // namespace korvo
