/*
 * Runs one peer connection as a small state machine: first the handshake, then the message
 * exchange. Each run of executeInternal() advances the handshake if it is not done, exchanges
 * messages once it is, sets the socket's watches for what is left to send or read, and queues the
 * command again. It does not report itself finished, so its end comes through the base class, on a
 * halt or an error.
 */
#include "bittorrent/peer/PeerInteractionCommand.h"

#include <utility>

#include "bittorrent/link/DefaultBtInteractive.h"
#include "bittorrent/link/PeerConnection.h"
#include "bittorrent/swarm/BtRegistry.h"
#include "core/Exception.h"
#include "engine/group/RequestGroup.h"
#include "engine/loop/DownloadEngine.h"

namespace korvo {

using namespace std::chrono_literals;

PeerInteractionCommand::PeerInteractionCommand(cuid_t cuid, std::shared_ptr<Peer> peer,
                                               DownloadEngine& engine, TorrentRefs torrent,
                                               std::shared_ptr<SocketCore> socket, Seq sequence,
                                               std::unique_ptr<PeerConnection> connection)
    : TorrentPeerCommand(cuid, std::move(peer), engine, std::move(torrent), std::move(socket)),
      sequence_(sequence)
{
  if (sequence_ == INITIATOR_SEND_HANDSHAKE) {
    awaitConnect(getOption());
  } else if (!connection->getBuffered().empty()) {
    // Bytes already taken off the socket do not make it readable again, so waiting for the socket
    // could stall the handshake.
    runInNextTurn();
  }
  // Comes last because `connection` is moved from here, while the check above still reads it.
  btInteractive_ = std::make_unique<DefaultBtInteractive>(
      cuid, *getPeer(), getTorrent(), std::move(connection), engine.getBtRegistry().getTcpPort());
}

PeerInteractionCommand::~PeerInteractionCommand() = default;

bool PeerInteractionCommand::executeInternal()
{
  setNoCheck(false);
  if (sequence_ != WIRED) {
    shakeHands();
  }
  // Not an else branch: a handshake completed just above goes on to the messages in the same run.
  if (sequence_ == WIRED) {
    interact();
  }
  if (sequence_ != INITIATOR_SEND_HANDSHAKE) {
    const bool pending =
        btInteractive_->countPendingMessage() > 0 || btInteractive_->isSendingMessageInProgress();
    // An idle socket is nearly always writable, so it is watched for writing only while something
    // waits to be sent and the upload limit allows it.
    setWriteCheckSocket(pending && !isUploadLimitExceeded(getTorrent().group));
  }
  addCommandSelf();
  return false;
}

void PeerInteractionCommand::shakeHands()
{
  if (sequence_ == INITIATOR_SEND_HANDSHAKE) {
    if (!finishConnect(getOption())) {
      return;
    }
    setReadCheckSocket();
    btInteractive_->initiateHandshake();
    sequence_ = INITIATOR_WAIT_HANDSHAKE;
  } else if (btInteractive_->isSendingMessageInProgress()) {
    btInteractive_->sendPendingMessage();
  }
  if (sequence_ == INITIATOR_WAIT_HANDSHAKE ? btInteractive_->receiveHandshake()
                                            : btInteractive_->receiveAndSendHandshake()) {
    btInteractive_->doPostHandshakeProcessing();
    sequence_ = WIRED;
  }
}

void PeerInteractionCommand::interact()
{
  const RequestGroup& group = getTorrent().group;
  // Taken before the exchange, so that only the run that completes the download resets the refresh
  // interval.
  const bool wasFinished = group.downloadFinished();
  btInteractive_->doInteractionProcessing();
  if (btInteractive_->countReceivedMessageInIteration() > 0) {
    updateKeepAlive();
  }
  if (!wasFinished && group.downloadFinished()) {
    // The torrent's other commands have something to do now.
    getEngine().setRefreshInterval(0ms);
  }
  // While throttled, only the engine's full turns run this command.
  const bool throttled = isDownloadLimitExceeded(group);
  setReadCheckSocket(!throttled);
  setNoCheck(throttled);
  if (!throttled && btInteractive_->hasBufferedMessage()) {
    runInNextTurn();
  }
}

void PeerInteractionCommand::onAbort()
{
  btInteractive_->cancelAllPiece();
  TorrentPeerCommand::onAbort();
}

void PeerInteractionCommand::onFailure(const Exception& failure)
{
  RequestGroup& group = getTorrent().group;
  group.setLastErrorCode(failure.getErrorCode(), failure.what());
  // Unlike onAbort(), which gives up this one connection, this stops the whole download.
  group.setHaltRequested(true, RequestGroup::HALT_REASON_SHUTDOWN);
  getEngine().setRefreshInterval(0ms);
}

} // namespace korvo
