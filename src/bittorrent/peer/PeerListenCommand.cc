/*
 * Opens a listening socket and turns each accepted connection into a ReceiverMSEHandshakeCommand.
 * bindPort() must have succeeded before the command is given to the engine, as execute() uses the
 * socket without checking for it. After that the command requeues itself until the engine winds
 * down.
 */
#include "bittorrent/peer/PeerListenCommand.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "bittorrent/encryption/ReceiverMSEHandshakeCommand.h"
#include "bittorrent/peer/Peer.h"
#include "bittorrent/swarm/BtRegistry.h"
#include "core/Exception.h"
#include "core/containers/SegList.h"
#include "core/crypto/random.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "engine/loop/DownloadEngine.h"
#include "net/socket/SocketCore.h"

namespace korvo {

namespace {

constexpr int MAX_ACCEPTS_PER_RUN = 3;

} // namespace

PeerListenCommand::PeerListenCommand(cuid_t cuid, DownloadEngine& engine, int family)
    : Command(cuid), engine_(engine), family_(family)
{}

std::optional<uint16_t> PeerListenCommand::bindPort(SegList<int> ports)
{
  std::vector<uint16_t> candidates;
  while (ports.hasNext()) {
    candidates.push_back(static_cast<uint16_t>(ports.next()));
  }
  // Shuffling a full list of candidates tries each of them at most once, in random order.
  std::ranges::shuffle(candidates, SimpleRandomizer::getInstance());

  const int ipVersion = family_ == AF_INET ? 4 : 6;
  socket_ = std::make_shared<SocketCore>();
  for (const uint16_t port : candidates) {
    try {
      socket_->bind({}, port, family_);
      socket_->beginListen();
      KV_LOG_NOTICE(_("IPv%d BitTorrent: listening on TCP port %u"), ipVersion, port);
      return port;
    } catch (const RecoverableException& failure) {
      KV_LOG_ERROR_EX(failure, "IPv%d BitTorrent: failed to bind TCP port %u", ipVersion, port);
      // The same socket object serves the next candidate, so the failed attempt is closed first.
      socket_->closeConnection();
    }
  }
  return std::nullopt;
}

uint16_t PeerListenCommand::getPort() const
{
  return socket_ && socket_->isOpen() ? socket_->getAddrInfo().port : 0;
}

bool PeerListenCommand::execute()
{
  if (engine_.isWindingDown()) {
    // A port of 0 makes the next torrent's setup open new listeners.
    engine_.getBtRegistry().setTcpPort(0);
    return true;
  }
  // Checking for readability before each accept keeps the loop from waiting for a connection. With
  // five peers queued, this run takes three and leaves two for a later one.
  for (int i = 0; i < MAX_ACCEPTS_PER_RUN && socket_->isReadable(); ++i) {
    try {
      acceptPeer();
    } catch (const RecoverableException& failure) {
      // One failed accept is logged and uses up one of the tries, but the listener goes on.
      KV_LOG_DEBUG_EX(failure, "CUID#%ld - Error in accepting connection", getCuid());
    }
  }
  engine_.requeue(*this);
  return false;
}

void PeerListenCommand::acceptPeer()
{
  auto socket = socket_->acceptConnection();
  socket->applyIpDscp();
  const Endpoint remote = socket->getPeerInfo();
  const cuid_t cuid = engine_.newCUID();
  engine_.addCommand(std::make_unique<ReceiverMSEHandshakeCommand>(
      cuid, std::make_shared<Peer>(remote.addr, remote.port, /*incoming=*/true), engine_,
      std::move(socket)));
  KV_LOG_DEBUG("Accepted the connection from %s:%u.", remote.addr.c_str(), remote.port);
  KV_LOG_DEBUG("Added CUID#%ld to receive BitTorrent/MSE handshake.", cuid);
}

} // namespace korvo
