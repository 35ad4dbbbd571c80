/*
 * Drives one DHT and one UDP tracker client over a shared socket. Each turn runs tasks, reads what
 * has arrived, handles time-outs and only then sends, so that what the earlier steps queued can
 * leave in the same turn. Incoming datagrams are told apart by their first byte. The destructor
 * takes back what was registered, so this happens however the command ends.
 */
#include "dht/command/DHTInteractionCommand.h"

#include <sys/socket.h>

#include "bittorrent/swarm/BtRegistry.h"
#include "bittorrent/tracker/UDPTrackerClient.h"
#include "core/Exception.h"
#include "core/log/log.h"
#include "dht/DHTInstance.h"
#include "dht/DHTRegistry.h"
#include "dht/task/DHTTaskQueue.h"
#include "dht/transport/DHTConnection.h"
#include "dht/transport/DHTMessageDispatcher.h"
#include "dht/transport/DHTMessageReceiver.h"
#include "engine/group/RequestGroupMan.h"
#include "engine/loop/DownloadEngine.h"
#include "net/socket/SocketCore.h"

namespace korvo {

DHTInteractionCommand::DHTInteractionCommand(cuid_t cuid, DownloadEngine& engine,
                                             std::shared_ptr<DHTInstance> dht,
                                             std::shared_ptr<SocketCore> socket,
                                             std::shared_ptr<UDPTrackerClient> trackerClient)
    : Command(cuid), engine_(engine), dht_(std::move(dht)), socket_(std::move(socket)),
      trackerClient_(std::move(trackerClient))
{
  setStatus(STATUS_REALTIME);
  engine_.addSocketForReadCheck(*socket_, *this);
}

DHTInteractionCommand::~DHTInteractionCommand()
{
  // The read check is removed while the descriptor is still open: once closed, its number may be
  // given to another socket.
  engine_.deleteSocketForReadCheck(*socket_, *this);
  socket_->closeConnection();

  DHTRegistry::clearData(dht_->getFamily());
  BtRegistry& registry = engine_.getBtRegistry();
  // The registry may hold a different client by now, and that one must stay.
  if (registry.getUDPTrackerClient() == trackerClient_) {
    registry.setUDPTrackerClient(nullptr);
  }
  // The port is shared by both families, so it is reset only when neither has a DHT left.
  // clearData() must have run, or this DHT would still be found here.
  if (!DHTRegistry::get(AF_INET) && !DHTRegistry::get(AF_INET6)) {
    registry.setUdpPort(0);
  }
}

bool DHTInteractionCommand::execute()
{
  if (isDone()) {
    // This command no longer drives the client after this turn, so its requests are failed now
    // instead of being left waiting.
    trackerClient_->failAll();
    KV_LOG_DEBUG("DHTInteractionCommand exiting");
    return true;
  }

  dht_->getTaskQueue().executeTask();
  receiveDatagrams();
  dht_->getMessageReceiver().handleTimeout();
  trackerClient_->handleTimeout(global::wallclock());
  dht_->getMessageDispatcher().sendMessages();
  sendTrackerRequests();

  engine_.requeueRoutine(*this);
  return false;
}

bool DHTInteractionCommand::isDone() const
{
  // A graceful halt waits for the torrents to tell their UDP trackers that they stop.
  return engine_.getRequestGroupMan().downloadFinished() || engine_.isForceHaltRequested() ||
         (engine_.isHaltRequested() && trackerClient_->getNumWatchers() == 0);
}

void DHTInteractionCommand::receiveDatagrams()
{
  // The try encloses the whole loop: an error ends the reading for this turn, and execute() goes
  // on with its other steps.
  try {
    Endpoint sender;
    for (int count = 0; count < MAX_DATAGRAMS_PER_TURN; ++count) {
      // The view points into buffer_, which the next receive overwrites, so a datagram must be
      // dealt with before the loop goes round.
      const ByteView datagram(buffer_.data(),
                              dht_->getConnection().receiveMessage(buffer_, sender));
      // Also guards front() below, which needs at least one byte.
      if (datagram.empty()) {
        break;
      }
      // A KRPC message is a bencoded dictionary; a tracker's reply starts with a small number.
      if (datagram.front() == 'd') {
        dht_->getMessageReceiver().receiveMessage(sender.addr, sender.port, datagram);
      } else {
        receiveTrackerReply(datagram, sender);
      }
    }
  } catch (const RecoverableException& e) {
    KV_LOG_INFO_EX(e, "Exception thrown while receiving UDP message.");
  }
}

void DHTInteractionCommand::receiveTrackerReply(ByteView datagram, const Endpoint& sender)
{
  const auto request =
      trackerClient_->receiveReply(datagram, sender.addr, sender.port, global::wallclock());
  // Only an announce has someone to wake. The loop is told not to wait, so that the command behind
  // userData gets its turn soon.
  if (request && request->action == UDPT_ACTION_ANNOUNCE && request->userData != nullptr) {
    request->userData->setStatus(STATUS_REALTIME_ONCE);
    engine_.setNoWait(true);
  }
}

void DHTInteractionCommand::sendTrackerRequests()
{
  // Each datagram taken is reported back as sent or failed. The try is inside the loop, unlike in
  // receiveDatagrams(), so that a failure with one tracker does not hold up requests to the
  // others.
  while (const auto datagram = trackerClient_->createRequest(global::wallclock())) {
    try {
      // A datagram that finds no room is as good as lost on the way: the client sends it again.
      dht_->getConnection().sendMessage(asBytes(datagram->data), datagram->remoteAddr,
                                        datagram->remotePort);
      trackerClient_->requestSent(global::wallclock());
    } catch (const RecoverableException& e) {
      KV_LOG_INFO_EX(e, "Exception thrown while sending UDP tracker request.");
      trackerClient_->requestFail(UDPT_ERROR_NETWORK);
    }
  }
}

} // namespace korvo
