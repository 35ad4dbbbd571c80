/*
 * Turns the bytes of a connection into validated handshake and message objects, and sends our own
 * handshake. Both receive methods return null while data is incomplete and are meant to be called
 * again. A flag remembers whether our handshake has left, so that a quick reply happens once, as
 * soon as the info hash has arrived.
 */
#include "bittorrent/link/DefaultBtMessageReceiver.h"

#include "bittorrent/link/BtMessageDispatcher.h"
#include "bittorrent/link/PeerConnection.h"
#include "bittorrent/message/BtHandshakeMessage.h"
#include "bittorrent/message/BtMessageFactory.h"
#include "bittorrent/metainfo/TorrentAttribute.h"
#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"

namespace korvo {

std::unique_ptr<BtHandshakeMessage> DefaultBtMessageReceiver::receiveHandshake(bool quickReply)
{
  KV_LOG_DEBUG("Receiving handshake bufferLength=%lu", link_.connection.getBuffered().size());
  if (quickReply && !handshakeSent_) {
    answerInfoHash();
    // Still unsent means that the info hash is incomplete, so the whole handshake cannot be there
    // either.
    if (!handshakeSent_) {
      return nullptr;
    }
  }
  const ByteView data = link_.connection.receiveHandshake();
  if (data.size() < BtHandshakeMessage::MESSAGE_LENGTH) {
    return nullptr;
  }
  auto message = link_.messageFactory->createHandshakeMessage(data);
  message->validate();
  return message;
}

// An initiator may hold its peer id back until it has seen our handshake.
void DefaultBtMessageReceiver::answerInfoHash()
{
  // Peeking leaves the bytes in place for the full read. In the BEP 3 layout the hash ends after 1
  // + 19 + 8 + 20 = 48 bytes, so we can answer before the peer id arrives.
  const ByteView prefix = link_.connection.receiveHandshake(/*peek=*/true);
  if (prefix.size() < BtHandshakeMessage::INFO_HASH_END) {
    return;
  }
  const std::string_view infoHash = BtHandshakeMessage::getInfoHash(prefix);
  // Compared before replying, so a peer that asks for another torrent gets no handshake from us.
  if (infoHash != bittorrent::getInfoHash(link_.downloadContext)) {
    throw DlAbortEx(fmt("Bad Info Hash %s", util::toHex(infoHash).c_str()));
  }
  sendHandshake();
}

void DefaultBtMessageReceiver::sendHandshake()
{
  handshakeSent_ = true;
  link_.enqueue(link_.messageFactory->createHandshakeMessage(
      bittorrent::getInfoHash(link_.downloadContext), bittorrent::getStaticPeerId()));
  link_.dispatcher->sendMessages();
}

std::unique_ptr<BtMessage> DefaultBtMessageReceiver::receiveMessage()
{
  const auto frame = link_.connection.receiveMessage();
  // A keep-alive is an empty frame, not a missing one, and so still becomes a message.
  if (!frame) {
    return nullptr;
  }
  auto message = link_.messageFactory->createBtMessage(*frame);
  message->validate();
  return message;
}

} // namespace korvo
