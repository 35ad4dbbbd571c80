/*
 * Starts an outgoing connection and hands it on. connectToNextPeer() checks a peer out under a new
 * CUID and queues the command, whose single run opens the socket and queues a successor, either
 * the MSE handshake or the plain BitTorrent one. Peer, socket and CUID pass to that successor, so
 * the connection goes on under the number used for the checkout.
 */
#include "bittorrent/peer/PeerInitiateConnectionCommand.h"

#include <utility>

#include "bittorrent/encryption/InitiatorMSEHandshakeCommand.h"
#include "bittorrent/link/PeerConnection.h"
#include "bittorrent/peer/Peer.h"
#include "bittorrent/peer/PeerInteractionCommand.h"
#include "bittorrent/swarm/PeerStorage.h"
#include "core/log/log.h"
#include "engine/loop/DownloadEngine.h"
#include "net/socket/SocketCore.h"

namespace korvo {

PeerInitiateConnectionCommand::PeerInitiateConnectionCommand(cuid_t cuid,
                                                             std::shared_ptr<Peer> peer,
                                                             DownloadEngine& engine,
                                                             TorrentRefs torrent,
                                                             bool mseHandshakeEnabled)
    : TorrentPeerCommand(cuid, std::move(peer), engine, std::move(torrent), nullptr),
      mseHandshakeEnabled_(mseHandshakeEnabled)
{
  // There is no socket yet whose events could wake the command, so it asks for its turn itself.
  runInNextTurn();
}

bool PeerInitiateConnectionCommand::executeInternal()
{
  const auto& peer = getPeer();
  KV_LOG_INFO("CUID#%ld - Connecting to %s:%d", getCuid(), peer->getIPAddress().c_str(),
              peer->getPort());
  // createSocket() asserts that there is no socket yet, which holds because the command finishes
  // with this run. An exception while connecting leaves before a successor is queued.
  createSocket();
  getSocket()->establishConnection(peer->getIPAddress(), peer->getPort(), /*tcpNodelay=*/false);
  getSocket()->applyIpDscp();

  DownloadEngine& engine = getEngine();
  if (mseHandshakeEnabled_) {
    engine.addCommand(std::make_unique<InitiatorMSEHandshakeCommand>(getCuid(), peer, engine,
                                                                     getTorrent(), getSocket()));
  } else {
    engine.addCommand(std::make_unique<PeerInteractionCommand>(
        getCuid(), peer, engine, getTorrent(), getSocket(),
        PeerInteractionCommand::INITIATOR_SEND_HANDSHAKE,
        std::make_unique<PeerConnection>(getCuid(), peer, getSocket())));
  }
  return true;
}

std::shared_ptr<Peer> connectToNextPeer(DownloadEngine& engine, const TorrentRefs& torrent)
{
  if (!torrent.peerStorage->isPeerAvailable()) {
    return nullptr;
  }
  const cuid_t cuid = engine.newCUID();
  auto peer = torrent.peerStorage->checkoutPeer(cuid);
  // The checkout can come back empty even after the test above. A peer returned to the caller
  // means that the attempt is queued, not that it is connected.
  if (peer) {
    engine.addCommand(std::make_unique<PeerInitiateConnectionCommand>(cuid, peer, engine, torrent));
  }
  return peer;
}

} // namespace korvo
