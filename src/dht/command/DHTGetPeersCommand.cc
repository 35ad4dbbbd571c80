/*
 * Alternates between waiting and looking up: execute() watches task_ while there is one, and
 * otherwise asks isLookupDue() whether to start the next. A finished lookup clears task_, stamps
 * lastFinished_ and updates numRetry_, which together with the state of the swarm sets the next
 * wait. The command requeues itself each turn until the torrent halts.
 */
#include "dht/command/DHTGetPeersCommand.h"

#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/swarm/BtRegistry.h"
#include "bittorrent/swarm/BtRuntime.h"
#include "bittorrent/swarm/PeerStorage.h"
#include "core/log/log.h"
#include "dht/DHTInstance.h"
#include "dht/task/DHTTask.h"
#include "dht/task/DHTTaskFactory.h"
#include "dht/task/DHTTaskQueue.h"
#include "engine/group/RequestGroup.h"
#include "engine/loop/DownloadEngine.h"

namespace korvo {

namespace {

// How long after one lookup the next one starts.
constexpr std::chrono::minutes INTERVAL{15};
constexpr std::chrono::minutes INTERVAL_FEW_CONNECTIONS{5};
constexpr std::chrono::minutes INTERVAL_NO_CONNECTION{1};
constexpr std::chrono::seconds INTERVAL_RETRY{5};

constexpr int MAX_RETRIES = 10;

} // namespace

DHTGetPeersCommand::DHTGetPeersCommand(cuid_t cuid, RequestGroup& group, DownloadEngine& engine,
                                       std::shared_ptr<DHTInstance> dht,
                                       std::shared_ptr<BtRuntime> btRuntime,
                                       std::shared_ptr<PeerStorage> peerStorage)
    : Command(cuid), group_(group), engine_(engine), dht_(std::move(dht)),
      btRuntime_(std::move(btRuntime)), peerStorage_(std::move(peerStorage))
{
  group_.increaseNumCommand();
}

DHTGetPeersCommand::~DHTGetPeersCommand()
{
  group_.decreaseNumCommand();
}

bool DHTGetPeersCommand::execute()
{
  if (btRuntime_->isHalt()) {
    return true;
  }
  if (task_) {
    if (task_->finished()) {
      onLookupFinished();
    }
  } else if (isLookupDue()) {
    startLookup();
  }
  engine_.requeue(*this);
  return false;
}

bool DHTGetPeersCommand::isLookupDue() const
{
  // Either test is enough, so the shorter wait wins. Below the minimum of peers with numRetry_ at
  // 3, five seconds will do. With numRetry_ at 0 and no connection, the one minute of the second
  // test undercuts the five minutes of the first.
  const auto elapsed = lastFinished_.elapsed();
  if (btRuntime_->lessThanMinPeers() &&
      elapsed >= (numRetry_ > 0 ? INTERVAL_RETRY : INTERVAL_FEW_CONNECTIONS)) {
    return true;
  }
  return elapsed >= (btRuntime_->getConnections() == 0 ? INTERVAL_NO_CONNECTION : INTERVAL);
}

void DHTGetPeersCommand::startLookup()
{
  const DownloadContext& context = *group_.getDownloadContext();
  KV_LOG_DEBUG("Issuing PeerLookup for infoHash=%s",
               bittorrent::getInfoHashString(context).c_str());
  task_ = dht_->getTaskFactory().createPeerLookupTask(context, engine_.getBtRegistry().getTcpPort(),
                                                      peerStorage_);
  // The queue gets the same object that task_ keeps, which is how execute() sees it finish.
  dht_->getTaskQueue().addPeriodicTask2(task_);
}

void DHTGetPeersCommand::onLookupFinished()
{
  KV_LOG_DEBUG("task finished detected");
  task_.reset();
  lastFinished_ = global::wallclock();

  const int maxPeers = btRuntime_->getMaxPeers();
  const size_t numPeers = peerStorage_->countAllPeer();
  // A maxPeers of 0 never counts as reached, so then only the retry limit resets the count. From
  // 0, ten finished lookups raise it to 10, and the eleventh puts it back to 0, which ends the
  // short waits.
  if (numRetry_ >= MAX_RETRIES || (maxPeers != 0 && std::cmp_greater_equal(numPeers, maxPeers))) {
    numRetry_ = 0;
  } else {
    ++numRetry_;
    KV_LOG_DEBUG("Too few peers. peers=%lu, max_peers=%d. Try again(%d)", numPeers, maxPeers,
                 numRetry_);
  }
}

} // namespace korvo
