/*
 * Two commands run local peer discovery on the engine's loop. One sends a torrent's announcement
 * when its timer is due; the other reads announcements and hands each peer to the torrent it
 * names. Both do a little work in execute(), ask the engine to queue them again and return false,
 * until a halt makes them return true without requeueing.
 */
#include "bittorrent/lpd/LpdCommands.h"

#include "bittorrent/lpd/LpdMessageDispatcher.h"
#include "bittorrent/lpd/LpdMessageReceiver.h"
#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/swarm/BtRegistry.h"
#include "bittorrent/swarm/BtRuntime.h"
#include "bittorrent/swarm/PeerStorage.h"
#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "engine/loop/DownloadEngine.h"

namespace korvo {

namespace {

// Counted over separate runs of the command, since announce() makes one attempt per call.
constexpr unsigned MAX_SEND_TRIES = 5;
constexpr int MAX_MESSAGES_PER_RUN = 20;

} // namespace

LpdDispatchMessageCommand::LpdDispatchMessageCommand(
    cuid_t cuid, DownloadEngine& engine, std::unique_ptr<LpdMessageDispatcher> dispatcher,
    std::shared_ptr<BtRuntime> btRuntime)
    : Command(cuid), engine_(engine), dispatcher_(std::move(dispatcher)),
      btRuntime_(std::move(btRuntime))
{
  engine_.wake(*this);
}

LpdDispatchMessageCommand::~LpdDispatchMessageCommand() = default;

bool LpdDispatchMessageCommand::execute()
{
  if (btRuntime_->isHalt()) {
    return true;
  }
  // A false announce() leaves the timer alone, so isAnnounceReady() still holds and the next run
  // tries again. Any other outcome, giving up included, waits a full period.
  if (dispatcher_->isAnnounceReady() && announce()) {
    dispatcher_->resetAnnounceTimer();
    tryCount_ = 0;
  }
  engine_.requeue(*this);
  return false;
}

bool LpdDispatchMessageCommand::announce()
{
  KV_LOG_INFO("Dispatching LPD message for infohash=%s",
              util::toHex(dispatcher_->getInfoHash()).c_str());
  try {
    // Short sends one to four return false; the fifth raises tryCount_ to 5 and gives up until the
    // next period. An exception gives up at once, without using the remaining tries.
    if (dispatcher_->sendMessage()) {
      KV_LOG_INFO("Sending LPD message is complete.");
    } else if (++tryCount_ < MAX_SEND_TRIES) {
      KV_LOG_INFO("Could not send LPD message, retry shortly.");
      return false;
    } else {
      KV_LOG_INFO("Sending LPD message %u times but all failed.", tryCount_);
    }
  } catch (const RecoverableException& e) {
    KV_LOG_INFO_EX(e, "Failed to send LPD message.");
  }
  return true;
}

LpdReceiveMessageCommand::LpdReceiveMessageCommand(cuid_t cuid, DownloadEngine& engine,
                                                   std::shared_ptr<LpdMessageReceiver> receiver)
    : Command(cuid), engine_(engine), receiver_(std::move(receiver))
{
  engine_.addSocketForReadCheck(receiver_->getSocket(), *this);
  engine_.getBtRegistry().setLpdMessageReceiver(receiver_);
}

LpdReceiveMessageCommand::~LpdReceiveMessageCommand()
{
  // Undoes the constructor's two registrations in reverse order, while receiver_ still keeps the
  // socket alive.
  engine_.getBtRegistry().setLpdMessageReceiver(nullptr);
  engine_.deleteSocketForReadCheck(receiver_->getSocket(), *this);
}

bool LpdReceiveMessageCommand::execute()
{
  if (engine_.isWindingDown()) {
    return true;
  }
  // The limit lets other commands have their turn. Each call may read 16 datagrams, so one run
  // reads 320 at most; the rest wait for the next run.
  for (int count = 0; count < MAX_MESSAGES_PER_RUN; ++count) {
    const auto message = receiver_->receiveMessage();
    if (!message) {
      break;
    }
    deliver(*message);
  }
  engine_.requeue(*this);
  return false;
}

void LpdReceiveMessageCommand::deliver(const LpdMessage& message)
{
  // One receiver serves all torrents, so the hash may well belong to none of ours.
  const BtObject* torrent = engine_.getBtRegistry().findByInfoHash(message.infoHash);
  if (torrent == nullptr) {
    KV_LOG_DEBUG("Download Context is null for infohash=%s.",
                 util::toHex(message.infoHash).c_str());
    return;
  }
  // A private torrent may take peers from its tracker only (BEP 27).
  if (bittorrent::getTorrentAttrs(*torrent->downloadContext)->privateTorrent) {
    KV_LOG_DEBUG("Ignore LPD message because the torrent is private.");
    return;
  }
  const Peer& peer = *message.peer;
  const bool added = torrent->peerStorage->addPeer(message.peer);
  KV_LOG_DEBUG(added ? "LPD peer %s:%u local=%d added." : "LPD peer %s:%u local=%d not added.",
               peer.getIPAddress().c_str(), peer.getPort(), peer.isLocalPeer() ? 1 : 0);
}

} // namespace korvo
