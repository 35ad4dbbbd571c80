/*
 * Finds out which torrent an incoming connection is for. The command waits until the info hash has
 * arrived, looks it up in the registry, and lets offerTo() decide whether that torrent takes the
 * peer. If so, a PeerInteractionCommand takes over the socket, the connection and the cuid; in
 * either case this command is then done.
 */
#include "bittorrent/peer/PeerReceiveHandshakeCommand.h"

#include <utility>

#include "bittorrent/link/PeerConnection.h"
#include "bittorrent/message/BtHandshakeMessage.h"
#include "bittorrent/peer/PeerInteractionCommand.h"
#include "bittorrent/swarm/BtRegistry.h"
#include "bittorrent/swarm/BtRuntime.h"
#include "bittorrent/swarm/PeerStorage.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"
#include "engine/group/RequestGroup.h"
#include "engine/loop/DownloadEngine.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

PeerReceiveHandshakeCommand::PeerReceiveHandshakeCommand(cuid_t cuid, std::shared_ptr<Peer> peer,
                                                         DownloadEngine& engine,
                                                         std::shared_ptr<SocketCore> socket,
                                                         std::unique_ptr<PeerConnection> connection,
                                                         CryptoType cryptoType)
    : PeerAbstractCommand(cuid, std::move(peer), engine, std::move(socket)),
      connection_(std::move(connection)), cryptoType_(cryptoType)
{
  if (!connection_->getBuffered().empty()) {
    // Bytes already buffered do not make the socket readable, so the first run must not wait for
    // it.
    runInNextTurn();
  }
}

PeerReceiveHandshakeCommand::~PeerReceiveHandshakeCommand() = default;

bool PeerReceiveHandshakeCommand::exitBeforeExecute() const
{
  return getEngine().isWindingDown();
}

bool PeerReceiveHandshakeCommand::executeInternal()
{
  // Peeking leaves the bytes in the connection, because the PeerInteractionCommand reads the same
  // handshake again from its start.
  const ByteView prefix = connection_->receiveHandshake(/*peek=*/true);
  if (prefix.size() < BtHandshakeMessage::INFO_HASH_END) {
    addCommandSelf();
    return false;
  }
  const std::string_view infoHash = BtHandshakeMessage::getInfoHash(prefix);
  const BtObject* object = getEngine().getBtRegistry().findByInfoHash(infoHash);
  // A torrent that is still being set up is treated like an unknown one; BtSetup marks it ready as
  // its last step.
  if (object == nullptr || !object->btRuntime->isReady()) {
    throw DlAbortEx(fmt("Unknown info hash %s", util::toHex(infoHash).c_str()));
  }
  if (object->btRuntime->isHalt()) {
    KV_LOG_DEBUG("Info hash found but the download is over. Dropping connection.");
  } else {
    offerTo({*object->downloadContext->getOwnerRequestGroup(), object->btRuntime,
             object->pieceStorage, object->peerStorage});
  }
  return true;
}

void PeerReceiveHandshakeCommand::offerTo(const TorrentRefs& torrent)
{
  checkCryptoType(cryptoType_, *torrent.group.getOption());
  // An unfinished, slow download may go over its peer limit. With 55 of 55 connections in use, a
  // newcomer is turned away unless the torrent is starving in this sense.
  const bool starving = !torrent.pieceStorage->downloadFinished() && torrent.isDownloadSlow();
  if (!starving && !torrent.btRuntime->lessThanMaxPeers()) {
    return;
  }
  // The store may refuse the peer by returning null. From here on the returned object is the one
  // to use, not getPeer().
  const auto peer = torrent.peerStorage->addAndCheckoutPeer(getPeer(), getCuid());
  if (!peer) {
    return;
  }
  // Moving `connection_` leaves this command without one, which is fine only because
  // executeInternal() returns true right after.
  getEngine().addCommand(std::make_unique<PeerInteractionCommand>(
      getCuid(), peer, getEngine(), torrent, getSocket(),
      PeerInteractionCommand::RECEIVER_WAIT_HANDSHAKE, std::move(connection_)));
  KV_LOG_DEBUG("CUID#%ld - Incoming connection, adding new command CUID#%ld", getCuid(),
               peer->getCuid());
}

} // namespace korvo
