/*
 * Builds the messages of one link, in both directions. For a received frame, whose length prefix
 * is already gone, the id byte selects the class, which parses the payload itself. Messages that
 * carry an index, a range, a bitfield or a block also get a validator, unless metadata is still
 * being fetched. The functions for outgoing messages construct them directly from values and
 * attach no validator. Messages of either kind keep a reference to the same link and belong to the
 * caller.
 */
#include "bittorrent/message/DefaultBtMessageFactory.h"

#include <utility>

#include "bittorrent/extension/BtExtendedMessage.h"
#include "bittorrent/message/validators.h"
#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/peer/Peer.h"
#include "storage/piece/Piece.h"

namespace korvo {

namespace {

// The validator refers to the message that will own it. That stays valid on return, because
// converting to the base pointer moves the pointer and not the object.
template <typename Validator, typename Message>
std::unique_ptr<BtMessage> withValidator(const PeerLink& link, std::unique_ptr<Message> message)
{
  // Without the metadata there is nothing to check against, and the message is not acted on.
  if (!link.metadataFetchMode) {
    message->setBtMessageValidator(std::make_unique<Validator>(*message, link));
  }
  return message;
}

// Message selects the class to parse into. Parsing comes first, so a frame it refuses never
// reaches the validator.
template <typename Message>
std::unique_ptr<BtMessage> createIndexMessage(PeerLink& link, ByteView frame)
{
  return withValidator<IndexBtMessageValidator>(link, IndexBtMessage::create<Message>(link, frame));
}

// The same for request, cancel and reject, which share the index, begin and length layout.
template <typename Message>
std::unique_ptr<BtMessage> createRangeMessage(PeerLink& link, ByteView frame)
{
  return withValidator<RangeBtMessageValidator>(link, RangeBtMessage::create<Message>(link, frame));
}

} // namespace

std::unique_ptr<BtMessage> DefaultBtMessageFactory::createBtMessage(ByteView frame)
{
  // A keep-alive has no id byte, so this test must come before getId reads one.
  if (frame.empty()) {
    return createKeepAliveMessage();
  }
  switch (const uint8_t id = bittorrent::getId(frame)) {
  case BtChokeMessage::ID:
    // These types consist of the id alone, so there is no payload to validate and no validator is
    // attached.
    return ZeroBtMessage::create<BtChokeMessage>(link_, frame);
  case BtUnchokeMessage::ID:
    return ZeroBtMessage::create<BtUnchokeMessage>(link_, frame);
  case BtInterestedMessage::ID:
    return ZeroBtMessage::create<BtInterestedMessage>(link_, frame);
  case BtNotInterestedMessage::ID:
    return ZeroBtMessage::create<BtNotInterestedMessage>(link_, frame);
  case BtHaveAllMessage::ID:
    return ZeroBtMessage::create<BtHaveAllMessage>(link_, frame);
  case BtHaveNoneMessage::ID:
    return ZeroBtMessage::create<BtHaveNoneMessage>(link_, frame);
  case BtHaveMessage::ID:
    return createIndexMessage<BtHaveMessage>(link_, frame);
  case BtSuggestPieceMessage::ID:
    return createIndexMessage<BtSuggestPieceMessage>(link_, frame);
  case BtAllowedFastMessage::ID:
    return createIndexMessage<BtAllowedFastMessage>(link_, frame);
  case BtRequestMessage::ID:
    return createRangeMessage<BtRequestMessage>(link_, frame);
  case BtCancelMessage::ID:
    return createRangeMessage<BtCancelMessage>(link_, frame);
  case BtRejectMessage::ID:
    return createRangeMessage<BtRejectMessage>(link_, frame);
  case BtBitfieldMessage::ID:
    return withValidator<BtBitfieldMessageValidator>(link_,
                                                     BtBitfieldMessage::create(link_, frame));
  case BtPieceMessage::ID:
    return withValidator<BtPieceMessageValidator>(link_, BtPieceMessage::create(link_, frame));
  case BtPortMessage::ID:
    // Goes without a validator; its handler is the one that ignores port 0.
    return BtPortMessage::create(link_, frame);
  case BtExtendedMessage::ID:
    // Checked before the payload is parsed, so a peer that has not enabled extended messaging is
    // refused whatever it sent.
    if (!link_.peer.isExtendedMessagingEnabled()) {
      throw DlAbortEx(
          "Received extended message from peer during a session with extended messaging disabled.");
    }
    return BtExtendedMessage::create(link_, frame);
  default:
    // An unknown id is not skipped: the exception leaves the caller without a message.
    throw DlAbortEx(fmt("Invalid message ID. id=%u", id));
  }
}

std::unique_ptr<BtHandshakeMessage> DefaultBtMessageFactory::createHandshakeMessage(ByteView data)
{
  auto message = std::make_unique<BtHandshakeMessage>(link_, data);
  // Attached whatever the mode, unlike the validators above: the info hash to compare with is
  // taken from the download context and needs no piece data.
  message->setBtMessageValidator(std::make_unique<BtHandshakeMessageValidator>(
      *message, bittorrent::getInfoHash(link_.downloadContext)));
  return message;
}

std::unique_ptr<BtHandshakeMessage>
DefaultBtMessageFactory::createHandshakeMessage(std::string_view infoHash, std::string_view peerId)
{
  // The last argument tells the handshake whether this link has a DHT port, and so whether to
  // announce DHT support.
  return std::make_unique<BtHandshakeMessage>(link_, infoHash, peerId, link_.dhtPort.has_value());
}

std::unique_ptr<BtMessage> DefaultBtMessageFactory::createRequestMessage(const Piece& piece,
                                                                         size_t blockIndex)
{
  // Begin is a multiple of the regular block length, while the length is asked for this block, as
  // the last may be shorter. In a piece of 40000 bytes with blocks of 16384, block 2 begins at
  // 32768 and has 7232 bytes.
  const BlockRange range{piece.getIndex(),
                         static_cast<int32_t>(blockIndex) * piece.getBlockLength(),
                         piece.getBlockLength(blockIndex)};
  return std::make_unique<BtRequestMessage>(link_, range, blockIndex);
}

std::unique_ptr<BtMessage> DefaultBtMessageFactory::createCancelMessage(size_t index, int32_t begin,
                                                                        int32_t length)
{
  // The range must be that of the earlier request, since the receiver finds the block by all three
  // values.
  return std::make_unique<BtCancelMessage>(link_, BlockRange{index, begin, length});
}

std::unique_ptr<BtMessage> DefaultBtMessageFactory::createPieceMessage(size_t index, int32_t begin,
                                                                       int32_t length)
{
  // No data is passed, so the message is cheap to queue; it reads the block from disk when it is
  // sent.
  return std::make_unique<BtPieceMessage>(link_, BlockRange{index, begin, length});
}

std::unique_ptr<BtMessage> DefaultBtMessageFactory::createRejectMessage(size_t index, int32_t begin,
                                                                        int32_t length)
{
  // Repeats the refused range, by which the peer finds the request it made.
  return std::make_unique<BtRejectMessage>(link_, BlockRange{index, begin, length});
}

std::unique_ptr<BtMessage> DefaultBtMessageFactory::createHaveMessage(size_t index)
{
  return std::make_unique<BtHaveMessage>(link_, index);
}

std::unique_ptr<BtMessage> DefaultBtMessageFactory::createAllowedFastMessage(size_t index)
{
  // Creating the message grants nothing yet; the index is allowed once the message has left.
  return std::make_unique<BtAllowedFastMessage>(link_, index);
}

std::unique_ptr<BtMessage> DefaultBtMessageFactory::createChokeMessage()
{
  return std::make_unique<BtChokeMessage>(link_);
}

std::unique_ptr<BtMessage> DefaultBtMessageFactory::createUnchokeMessage()
{
  return std::make_unique<BtUnchokeMessage>(link_);
}

std::unique_ptr<BtMessage> DefaultBtMessageFactory::createInterestedMessage()
{
  return std::make_unique<BtInterestedMessage>(link_);
}

std::unique_ptr<BtMessage> DefaultBtMessageFactory::createNotInterestedMessage()
{
  return std::make_unique<BtNotInterestedMessage>(link_);
}

std::unique_ptr<BtMessage> DefaultBtMessageFactory::createKeepAliveMessage()
{
  // Serves received empty frames as well as our own keep-alives.
  return std::make_unique<BtKeepAliveMessage>(link_);
}

std::unique_ptr<BtMessage> DefaultBtMessageFactory::createHaveAllMessage()
{
  return std::make_unique<BtHaveAllMessage>(link_);
}

std::unique_ptr<BtMessage> DefaultBtMessageFactory::createHaveNoneMessage()
{
  return std::make_unique<BtHaveNoneMessage>(link_);
}

std::unique_ptr<BtMessage> DefaultBtMessageFactory::createBitfieldMessage()
{
  // The message copies our bitfield as it is now. Pieces finished later have to be announced with
  // have messages.
  return std::make_unique<BtBitfieldMessage>(link_, link_.pieceStorage.getBitfield());
}

std::unique_ptr<BtMessage> DefaultBtMessageFactory::createPortMessage(uint16_t port)
{
  return std::make_unique<BtPortMessage>(link_, port);
}

std::unique_ptr<BtMessage>
DefaultBtMessageFactory::createBtExtendedMessage(std::unique_ptr<ExtensionMessage> message)
{
  // Ownership of the extension message passes to the wrapper, and the caller's pointer is null
  // afterwards.
  return std::make_unique<BtExtendedMessage>(link_, std::move(message));
}

} // namespace korvo
