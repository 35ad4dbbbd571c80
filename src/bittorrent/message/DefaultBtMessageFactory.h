/*
 * Declares the factory that creates the messages of a single link, parsed from received frames or
 * built from values to be sent. It keeps no state besides the reference to that link, so calls do
 * not depend on one another and can come in any order.
 */
#pragma once

#include "bittorrent/message/BtMessageFactory.h"

namespace korvo {

// A declaration is enough here, as the class holds only a reference.
struct PeerLink;

class DefaultBtMessageFactory final : public BtMessageFactory {
public:
  explicit DefaultBtMessageFactory(PeerLink& link) noexcept : link_(link) {}

  // Takes a frame without its length prefix; an empty one is a keep-alive. Throws DlAbortEx for an
  // unknown id.
  std::unique_ptr<BtMessage> createBtMessage(ByteView frame) override;
  std::unique_ptr<BtHandshakeMessage> createHandshakeMessage(ByteView data) override;

  // This overload builds our own handshake, while the one above parses the peer's.
  std::unique_ptr<BtHandshakeMessage> createHandshakeMessage(std::string_view infoHash,
                                                             std::string_view peerId) override;
  std::unique_ptr<BtMessage> createRequestMessage(const Piece& piece, size_t blockIndex) override;
  std::unique_ptr<BtMessage> createCancelMessage(size_t index, int32_t begin,
                                                 int32_t length) override;
  std::unique_ptr<BtMessage> createPieceMessage(size_t index, int32_t begin,
                                                int32_t length) override;
  std::unique_ptr<BtMessage> createRejectMessage(size_t index, int32_t begin,
                                                 int32_t length) override;
  std::unique_ptr<BtMessage> createHaveMessage(size_t index) override;
  std::unique_ptr<BtMessage> createAllowedFastMessage(size_t index) override;
  std::unique_ptr<BtMessage> createChokeMessage() override;
  std::unique_ptr<BtMessage> createUnchokeMessage() override;
  std::unique_ptr<BtMessage> createInterestedMessage() override;
  std::unique_ptr<BtMessage> createNotInterestedMessage() override;
  std::unique_ptr<BtMessage> createKeepAliveMessage() override;
  std::unique_ptr<BtMessage> createHaveAllMessage() override;
  std::unique_ptr<BtMessage> createHaveNoneMessage() override;
  std::unique_ptr<BtMessage> createBitfieldMessage() override;
  std::unique_ptr<BtMessage> createPortMessage(uint16_t port) override;
  std::unique_ptr<BtMessage>
  createBtExtendedMessage(std::unique_ptr<ExtensionMessage> message) override;

private:
  // Handed on to each message, so the link must outlive both the factory and what it creates.
  PeerLink& link_;
};

} // namespace korvo
