/*
 * Separates the code that needs messages from the way they are made. One half decodes what the
 * peer sent; the other makes messages for the dispatcher's queue. Each result belongs to the
 * caller.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "core/bytes.h"

namespace korvo {

// Declarations are enough here, but a caller needs the full type to destroy the message it gets.
class BtHandshakeMessage;
class BtMessage;
class ExtensionMessage;
class Piece;

/// Makes the messages of one connection.
class BtMessageFactory {
public:
  virtual ~BtMessageFactory() = default;

  // Received messages, which are yet to be validated. They may borrow from the bytes.

  /// `frame` comes without its length prefix. Throws DlAbortEx when it is malformed.
  [[nodiscard]] virtual std::unique_ptr<BtMessage> createBtMessage(ByteView frame) = 0;
  // A handshake has neither length prefix nor id, so createBtMessage() cannot tell it apart.
  // `data` must be BtHandshakeMessage::MESSAGE_LENGTH bytes.
  [[nodiscard]] virtual std::unique_ptr<BtHandshakeMessage>
  createHandshakeMessage(ByteView data) = 0;

  // Messages to send.

  [[nodiscard]] virtual std::unique_ptr<BtHandshakeMessage>
  createHandshakeMessage(std::string_view infoHash, std::string_view peerId) = 0;
  // `blockIndex` counts blocks, while the wire carries byte offsets: with blocks of 16 KiB, block
  // 2 begins at 32768.
  [[nodiscard]] virtual std::unique_ptr<BtMessage> createRequestMessage(const Piece& piece,
                                                                        size_t blockIndex) = 0;
  // The three values must repeat those of the request, by which the peer finds it.
  [[nodiscard]] virtual std::unique_ptr<BtMessage> createCancelMessage(size_t index, int32_t begin,
                                                                       int32_t length) = 0;
  [[nodiscard]] virtual std::unique_ptr<BtMessage> createPieceMessage(size_t index, int32_t begin,
                                                                      int32_t length) = 0;
  // Part of the fast extension (BEP 6), like allowed fast, have all and have none: only for a peer
  // that supports it. PeerLink::rejectRequest() makes that check for rejects.
  [[nodiscard]] virtual std::unique_ptr<BtMessage> createRejectMessage(size_t index, int32_t begin,
                                                                       int32_t length) = 0;
  [[nodiscard]] virtual std::unique_ptr<BtMessage> createHaveMessage(size_t index) = 0;
  [[nodiscard]] virtual std::unique_ptr<BtMessage> createAllowedFastMessage(size_t index) = 0;
  [[nodiscard]] virtual std::unique_ptr<BtMessage> createChokeMessage() = 0;
  [[nodiscard]] virtual std::unique_ptr<BtMessage> createUnchokeMessage() = 0;
  [[nodiscard]] virtual std::unique_ptr<BtMessage> createInterestedMessage() = 0;
  [[nodiscard]] virtual std::unique_ptr<BtMessage> createNotInterestedMessage() = 0;
  // On the wire this is a bare length of zero, without an id.
  [[nodiscard]] virtual std::unique_ptr<BtMessage> createKeepAliveMessage() = 0;
  [[nodiscard]] virtual std::unique_ptr<BtMessage> createHaveAllMessage() = 0;
  [[nodiscard]] virtual std::unique_ptr<BtMessage> createHaveNoneMessage() = 0;
  [[nodiscard]] virtual std::unique_ptr<BtMessage> createBitfieldMessage() = 0;
  [[nodiscard]] virtual std::unique_ptr<BtMessage> createPortMessage(uint16_t port) = 0;
  // Takes over the extension message, which becomes the payload of an extended message (BEP 10).
  [[nodiscard]] virtual std::unique_ptr<BtMessage>
  createBtExtendedMessage(std::unique_ptr<ExtensionMessage> message) = 0;
};

} // namespace korvo
