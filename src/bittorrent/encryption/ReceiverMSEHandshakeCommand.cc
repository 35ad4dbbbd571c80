/*
 * Drives the receiver's side of MSEHandshake on an accepted connection, one engine run at a time.
 * The first bytes decide the route: a plain handshake jumps straight to DONE, while an encrypted
 * one goes through the states in order, with step() repeated until it lacks input or cannot send
 * everything. Either way handOver() gives the connection, the bytes already read and the
 * negotiated type to the next command.
 */
#include "bittorrent/encryption/ReceiverMSEHandshakeCommand.h"

#include <utility>
#include <vector>

#include "bittorrent/link/PeerConnection.h"
#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/peer/PeerReceiveHandshakeCommand.h"
#include "bittorrent/swarm/BtRegistry.h"
#include "engine/group/RequestGroup.h"
#include "engine/loop/DownloadEngine.h"
#include "storage/model/DownloadContext.h"

namespace korvo {

namespace {

std::vector<MSEHandshake::Candidate> listTorrents(const BtRegistry& registry)
{
  std::vector<MSEHandshake::Candidate> torrents;
  for (const auto& [gid, object] : registry.getAll()) {
    const DownloadContext& context = *object.downloadContext;
    // Candidates hold a view and a raw pointer, so the list is rebuilt for each attempt and not
    // kept.
    torrents.push_back(
        {bittorrent::getInfoHash(context), context.getOwnerRequestGroup()->getOption().get()});
  }
  return torrents;
}

} // namespace

ReceiverMSEHandshakeCommand::ReceiverMSEHandshakeCommand(cuid_t cuid, std::shared_ptr<Peer> peer,
                                                         DownloadEngine& engine,
                                                         std::shared_ptr<SocketCore> socket)
    : PeerAbstractCommand(cuid, std::move(peer), engine, std::move(socket)),
      handshake_(cuid, getSocket(), engine.getOption())
{
  setTimeout(std::chrono::seconds(engine.getOption().getAsInt(PREF_PEER_CONNECTION_TIMEOUT)));
  // The other side speaks first, and no step has asked for bytes yet, so the first run is told to
  // read.
  handshake_.setWantRead(true);
}

bool ReceiverMSEHandshakeCommand::exitBeforeExecute() const
{
  return getEngine().isWindingDown();
}

bool ReceiverMSEHandshakeCommand::executeInternal()
{
  if (handshake_.getWantRead()) {
    handshake_.read();
  }
  // Kept out of step() because its result selects between two states instead of the next one.
  if (state_ == IDENTIFY) {
    identify();
  }
  while (step()) {
    state_ = static_cast<State>(state_ + 1);
  }
  if (state_ == DONE) {
    handOver();
    return true;
  }
  setReadCheckSocket(handshake_.getWantRead());
  setWriteCheckSocket(handshake_.getWantWrite());
  addCommandSelf();
  return false;
}

void ReceiverMSEHandshakeCommand::identify()
{
  switch (handshake_.identifyHandshakeType()) {
  case MSEHandshake::HandshakeType::NOT_YET:
    break;
  case MSEHandshake::HandshakeType::LEGACY:
    // Only the engine's options can be checked here, since the torrent is not known yet. Throws if
    // they demand encryption.
    checkCryptoType(CryptoType::NONE, getEngine().getOption());
    state_ = DONE;
    break;
  case MSEHandshake::HandshakeType::ENCRYPTED:
    handshake_.initEncryptionFacility(/*initiator=*/false);
    state_ = KEY_AWAITED;
    break;
  }
}

bool ReceiverMSEHandshakeCommand::step()
{
  switch (state_) {
  case KEY_AWAITED:
    if (!handshake_.receivePublicKey()) {
      return false;
    }
    // dh_ exists since identify(), so our key can be queued as soon as the peer's has arrived.
    handshake_.sendPublicKey();
    return true;
  case KEY_SENDING:
  case STEP2_SENDING:
    // Waits until the send buffer is empty. After STEP2_SENDING nobody would send the rest,
    // because the connection takes over the socket.
    return handshake_.send();
  case REQ1_SEARCH:
    return handshake_.findReceiverHashMarker();
  case PROVIDE_READ:
    return handshake_.receiveReceiverHashAndPadCLength(listTorrents(getEngine().getBtRegistry()));
  case PAD_C_READ:
    return handshake_.receivePad();
  case IA_LENGTH_READ:
    return handshake_.receiveReceiverIALength();
  case IA_READ:
    if (!handshake_.receiveReceiverIA()) {
      return false;
    }
    // The reply names the crypto type chosen in PROVIDE_READ and is queued only after IA has been
    // consumed.
    handshake_.sendReceiverStep2();
    return true;
  case IDENTIFY:
  case DONE:
    break;
  }
  return false;
}

void ReceiverMSEHandshakeCommand::handOver()
{
  auto connection = std::make_unique<PeerConnection>(getCuid(), getPeer(), getSocket());
  handshake_.handOver(*connection);
  getEngine().addCommand(std::make_unique<PeerReceiveHandshakeCommand>(
      getCuid(), getPeer(), getEngine(), getSocket(), std::move(connection),
      handshake_.getNegotiatedCryptoType()));
}

} // namespace korvo
