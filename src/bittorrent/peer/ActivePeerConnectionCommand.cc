/*
 * Tops up a torrent's peer connections from the engine's loop. A turn ends the command if the
 * torrent has halted; otherwise, once the interval has passed, countWantedConnections() picks a
 * number from 0 to 5, makeNewConnections() starts up to that many, and the command requeues
 * itself. The time point that spaces these checks begins at construction, so the first check comes
 * a full interval later.
 */
#include "bittorrent/peer/ActivePeerConnectionCommand.h"

#include <algorithm>
#include <utility>

#include "bittorrent/peer/Peer.h"
#include "bittorrent/peer/PeerInitiateConnectionCommand.h"
#include "bittorrent/swarm/BtRuntime.h"
#include "bittorrent/tracker/BtAnnounce.h"
#include "core/log/log.h"
#include "engine/group/RequestGroup.h"
#include "engine/loop/DownloadEngine.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

namespace {

constexpr int NEW_CONNECTIONS_PER_RUN = 5;

/// Further leechers are welcome only below four fifths of the upload limit.
bool hasUploadToSpare(const RequestGroup& group)
{
  // A limit of 0 means unlimited. With a limit of 1000 the threshold is 1000 - 200, so a speed of
  // 799 passes and 800 does not.
  const int64_t limit = group.getMaxUploadSpeedLimit();
  const int64_t speed = group.getDownloadContext()->getNetStat().calculateUploadSpeed();
  return limit == 0 || speed < limit - limit / 5;
}

} // namespace

ActivePeerConnectionCommand::ActivePeerConnectionCommand(cuid_t cuid, DownloadEngine& engine,
                                                         TorrentRefs torrent,
                                                         std::shared_ptr<BtAnnounce> btAnnounce,
                                                         std::chrono::seconds interval)
    : Command(cuid), engine_(engine), torrent_(std::move(torrent)),
      btAnnounce_(std::move(btAnnounce)), interval_(interval), checkPoint_(global::wallclock())
{
  torrent_.group.increaseNumCommand();
}

ActivePeerConnectionCommand::~ActivePeerConnectionCommand()
{
  torrent_.group.decreaseNumCommand();
}

bool ActivePeerConnectionCommand::execute()
{
  if (torrent_.btRuntime->isHalt()) {
    return true;
  }
  if (checkPoint_.elapsed() >= interval_) {
    checkPoint_ = global::wallclock();
    makeNewConnections(countWantedConnections());
    if (torrent_.btRuntime->getConnections() == 0 && !torrent_.pieceStorage->downloadFinished()) {
      btAnnounce_->overrideMinInterval(BtAnnounce::DEFAULT_ANNOUNCE_INTERVAL);
    }
  }
  engine_.requeue(*this);
  return false;
}

int ActivePeerConnectionCommand::countWantedConnections() const
{
  const BtRuntime& runtime = *torrent_.btRuntime;
  if (!torrent_.pieceStorage->downloadFinished()) {
    // The speed is judged only once the metadata is there; before that, just the minimum number of
    // peers counts.
    const bool slow = torrent_.group.hasTorrentMetadata() && torrent_.isDownloadSlow();
    return slow || runtime.lessThanMinPeers() ? NEW_CONNECTIONS_PER_RUN : 0;
  }
  if (!hasUploadToSpare(torrent_.group)) {
    return 0;
  }
  // Zero stands for no maximum; without this case the clamp below would turn it into 0 new
  // connections.
  if (runtime.getMaxPeers() == 0) {
    return NEW_CONNECTIONS_PER_RUN;
  }
  // With a maximum of 55, 53 connections leave room for 2 and 10 for the full 5; 60 give -5, which
  // becomes 0.
  return std::clamp(runtime.getMaxPeers() - runtime.getConnections(), 0, NEW_CONNECTIONS_PER_RUN);
}

void ActivePeerConnectionCommand::makeNewConnections(int count)
{
  for (; count > 0; --count) {
    const auto peer = connectToNextPeer(engine_, torrent_);
    if (!peer) {
      return;
    }
    KV_LOG_INFO("CUID#%ld - Connecting to the peer %s", getCuid(), peer->getIPAddress().c_str());
  }
}

} // namespace korvo
