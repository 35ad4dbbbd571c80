/*
 * Drives the initiator's side of MSEHandshake as a state machine that the engine runs again and
 * again. Each run reads if the handshake asked for bytes, then takes as many steps as the buffered
 * data allows, and queues itself again if it has to wait. At the end the connection passes to a
 * PeerInteractionCommand. After a failure, onAbort() and prepareForNextPeer() both rely on
 * mayRetryWithoutEncryption() to decide what happens to the peer.
 */
#include "bittorrent/encryption/InitiatorMSEHandshakeCommand.h"

#include <utility>

#include "bittorrent/link/PeerConnection.h"
#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/peer/PeerInitiateConnectionCommand.h"
#include "bittorrent/peer/PeerInteractionCommand.h"
#include "core/log/log.h"
#include "engine/group/RequestGroup.h"
#include "engine/loop/DownloadEngine.h"

namespace korvo {

InitiatorMSEHandshakeCommand::InitiatorMSEHandshakeCommand(cuid_t cuid, std::shared_ptr<Peer> peer,
                                                           DownloadEngine& engine,
                                                           TorrentRefs torrent,
                                                           std::shared_ptr<SocketCore> socket)
    : TorrentPeerCommand(cuid, std::move(peer), engine, std::move(torrent), std::move(socket)),
      handshake_(cuid, getSocket(), getOption())
{
  awaitConnect(getOption());
}

bool InitiatorMSEHandshakeCommand::executeInternal()
{
  if (handshake_.getWantRead()) {
    handshake_.read();
  }
  while (step()) {
    // Success leads to the next enumerator, so the order of State is the order of the protocol.
    state_ = static_cast<State>(state_ + 1);
  }
  if (state_ == DONE) {
    handOver();
    return true;
  }
  // While connecting, the handshake has neither asked for bytes nor queued any, so taking the
  // checks from it would switch both off.
  if (state_ != CONNECTING) {
    setReadCheckSocket(handshake_.getWantRead());
    setWriteCheckSocket(handshake_.getWantWrite());
  }
  addCommandSelf();
  return false;
}

bool InitiatorMSEHandshakeCommand::step()
{
  switch (state_) {
  case CONNECTING:
    if (!finishConnect(getOption())) {
      return false;
    }
    handshake_.initEncryptionFacility(/*initiator=*/true);
    handshake_.sendPublicKey();
    return true;
  case KEY_SENDING:
  case STEP2_SENDING:
    return handshake_.send();
  case KEY_AWAITED:
    if (!handshake_.receivePublicKey()) {
      return false;
    }
    // The ciphers are derived from the secret that receivePublicKey() has just stored, and step 2
    // already encrypts with them.
    handshake_.initCipher(bittorrent::getInfoHash(*getTorrent().group.getDownloadContext()));
    handshake_.sendInitiatorStep2();
    return true;
  case VC_SEARCH:
    return handshake_.findInitiatorVCMarker();
  case SELECT_READ:
    return handshake_.receiveInitiatorCryptoSelectAndPadDLength();
  case PAD_D_READ:
    return handshake_.receivePad();
  case DONE:
    break;
  }
  return false;
}

void InitiatorMSEHandshakeCommand::handOver()
{
  auto connection = std::make_unique<PeerConnection>(getCuid(), getPeer(), getSocket());
  handshake_.handOver(*connection);
  getEngine().addCommand(std::make_unique<PeerInteractionCommand>(
      getCuid(), getPeer(), getEngine(), getTorrent(), getSocket(),
      PeerInteractionCommand::INITIATOR_SEND_HANDSHAKE, std::move(connection)));
}

// A peer that was never reached has not refused encryption, so a failure while connecting does not
// count. Both callers need the same answer, or the peer would be released and retried at once.
bool InitiatorMSEHandshakeCommand::mayRetryWithoutEncryption() const
{
  return state_ != CONNECTING && !exitBeforeExecute() && allowsLegacyHandshake(getOption());
}

void InitiatorMSEHandshakeCommand::onAbort()
{
  // For the retry the peer stays checked out.
  if (!mayRetryWithoutEncryption()) {
    TorrentPeerCommand::onAbort();
  }
}

void InitiatorMSEHandshakeCommand::prepareForNextPeer()
{
  if (mayRetryWithoutEncryption()) {
    KV_LOG_INFO("CUID#%ld - Retry using legacy BitTorrent handshake.", getCuid());
    // Only the peer is passed on, not the socket, on which handshake bytes have already been
    // exchanged.
    getEngine().addCommand(std::make_unique<PeerInitiateConnectionCommand>(
        getCuid(), getPeer(), getEngine(), getTorrent(), /*mseHandshakeEnabled=*/false));
    return;
  }
  if (state_ != CONNECTING) {
    KV_LOG_INFO("CUID#%ld - Establishing connection using legacy BitTorrent handshake is disabled "
                "by preference.",
                getCuid());
  }
  TorrentPeerCommand::prepareForNextPeer();
}

} // namespace korvo
