/*
 * Converts between a peer message frame and the extension message inside it. create() strips the
 * leading message id and lets the link's factory build the inner message; createMessage() puts
 * both ids in front of the inner payload.
 */
#include "bittorrent/extension/BtExtendedMessage.h"

#include <utility>

#include "bittorrent/peer/Peer.h"

namespace korvo {

BtExtendedMessage::BtExtendedMessage(PeerLink& link,
                                     std::unique_ptr<ExtensionMessage> message) noexcept
    : SimpleBtMessage(link, ID, NAME), message_(std::move(message))
{}

std::unique_ptr<BtExtendedMessage> BtExtendedMessage::create(PeerLink& link, ByteView frame)
{
  checkOpenFrame<BtExtendedMessage>(frame, 1);
  return std::make_unique<BtExtendedMessage>(
      link, link.extensionFactory->createMessage(frame.subspan(1)));
}

std::string BtExtendedMessage::createMessage() const
{
  const std::string payload = message_->getPayload();
  // The 2 counts the message id and the extended id, so a payload of 10 bytes gives a length of
  // 12.
  std::string frame = bittorrent::createPeerMessageString(2 + payload.size(), ID);
  appendBigEndian(frame, message_->getExtensionMessageID());
  frame += payload;
  return frame;
}

std::string BtExtendedMessage::toString() const
{
  return "extended " + message_->toString();
}

bool BtExtendedMessage::sendPredicate() const
{
  return link().peer.isExtendedMessagingEnabled();
}

} // namespace korvo
