/*
 * Declares one class for each small message, pairing its wire id and name with the behaviour that
 * differs from its base. The base fixes the payload: none for ZeroBtMessage, a piece index for
 * IndexBtMessage, a block range for RangeBtMessage, while classes on SimpleBtMessage write their
 * own. Received messages are parsed from a frame and then act through doReceivedAction; outgoing
 * ones are constructed from values and serialized. The ID constants are also the case labels by
 * which the factory picks a class, so they must stay distinct.
 */
#pragma once

#include <memory>
#include <string>

#include "bittorrent/message/AbstractBtMessage.h"

// The small messages of the peer wire protocol.

namespace korvo {

/// A frame of length 0. Its id never reaches the wire.
class BtKeepAliveMessage final : public SimpleBtMessage {
public:
  static constexpr uint8_t ID = 99;
  static constexpr const char* NAME = "keep alive";

  explicit BtKeepAliveMessage(PeerLink& link) noexcept : SimpleBtMessage(link, ID, NAME) {}
  [[nodiscard]] std::string createMessage() const override
  {
    // The four zero bytes are the length prefix alone, with no id or payload after it. This is why
    // the factory maps an empty frame to this class.
    return std::string(sizeof(uint32_t), '\0');
  }
  [[nodiscard]] std::string toString() const override { return NAME; }
};

/// Choking and interest, which a peer can make us change at will.
class ConnectionStateBtMessage : public ZeroBtMessage {
public:
  using ZeroBtMessage::ZeroBtMessage;
  // Final, so choke, unchoke, interested and not interested cannot opt out.
  [[nodiscard]] bool isAnswer() const final { return true; }
};

class BtChokeMessage final : public ConnectionStateBtMessage {
public:
  static constexpr uint8_t ID = 0;
  static constexpr const char* NAME = "choke";

  explicit BtChokeMessage(PeerLink& link) noexcept : ConnectionStateBtMessage(link, ID, NAME) {}
  void doReceivedAction() override;
};

// Receiving it only clears the peer's choking flag; no request is made from the handler.
class BtUnchokeMessage final : public ConnectionStateBtMessage {
public:
  static constexpr uint8_t ID = 1;
  static constexpr const char* NAME = "unchoke";

  explicit BtUnchokeMessage(PeerLink& link) noexcept : ConnectionStateBtMessage(link, ID, NAME) {}
  void doReceivedAction() override;
};

// On receipt this is about blocks the peer wants from us, so it can set off a choke round on our
// side.
class BtInterestedMessage final : public ConnectionStateBtMessage {
public:
  static constexpr uint8_t ID = 2;
  static constexpr const char* NAME = "interested";

  explicit BtInterestedMessage(PeerLink& link) noexcept : ConnectionStateBtMessage(link, ID, NAME)
  {}
  void doReceivedAction() override;
};

class BtNotInterestedMessage final : public ConnectionStateBtMessage {
public:
  static constexpr uint8_t ID = 3;
  static constexpr const char* NAME = "not interested";

  explicit BtNotInterestedMessage(PeerLink& link) noexcept
      : ConnectionStateBtMessage(link, ID, NAME)
  {}
  void doReceivedAction() override;
};

class BtHaveMessage final : public IndexBtMessage {
public:
  static constexpr uint8_t ID = 4;
  static constexpr const char* NAME = "have";

  BtHaveMessage(PeerLink& link, size_t index) noexcept : IndexBtMessage(link, ID, NAME, index) {}
  void doReceivedAction() override;
};

/// | id | one bit for each piece |
class BtBitfieldMessage final : public SimpleBtMessage {
public:
  static constexpr uint8_t ID = 5;
  static constexpr const char* NAME = "bitfield";

  // The bytes are copied into a string, so the message stays valid after the frame's buffer is
  // reused.
  BtBitfieldMessage(PeerLink& link, ByteView bitfield)
      : SimpleBtMessage(link, ID, NAME), bitfield_(asChars(bitfield))
  {}
  [[nodiscard]] static std::unique_ptr<BtBitfieldMessage> create(PeerLink& link, ByteView frame);

  // The view points into this message and must not outlive it.
  [[nodiscard]] ByteView getBitfield() const noexcept { return asBytes(bitfield_); }
  [[nodiscard]] std::string createMessage() const override;
  [[nodiscard]] std::string toString() const override;
  void doReceivedAction() override;

private:
  // Piece 0 is the highest bit of the first byte. Ten pieces take 2 bytes, which leaves 6 spare
  // bits at the end.
  std::string bitfield_;
};

class BtRequestMessage final : public RangeBtMessage {
public:
  static constexpr uint8_t ID = 6;
  static constexpr const char* NAME = "request";

  /// `blockIndex` matters only for a request of our own.
  BtRequestMessage(PeerLink& link, BlockRange range, size_t blockIndex = 0) noexcept
      : RangeBtMessage(link, ID, NAME, range), blockIndex_(blockIndex)
  {}
  /// Each reject or choke has us ask anew, whether or not the first request has left.
  [[nodiscard]] bool isAnswer() const override { return true; }
  // Adds the slot by which the answer to this request is recognised.
  void onQueued() override;
  // Invalidates the message if the aborted piece is the one it asks for.
  void onAbortOutstandingRequestEvent(const BtAbortOutstandingRequestEvent& event) override;
  void doReceivedAction() override;

private:
  // The block's position within its piece, handed to the slot by onQueued. It is not sent, and
  // stays 0 when the caller gives none.
  size_t blockIndex_;
};

// Takes back an earlier request. A queued piece message yields only if index, begin and length all
// match, so the range must repeat the request exactly.
class BtCancelMessage final : public RangeBtMessage {
public:
  static constexpr uint8_t ID = 8;
  static constexpr const char* NAME = "cancel";

  BtCancelMessage(PeerLink& link, BlockRange range) noexcept : RangeBtMessage(link, ID, NAME, range)
  {}
  void doReceivedAction() override;
};

/// | id | the UDP port of the sender's DHT node (2) | (BEP 5)
class BtPortMessage final : public SimpleBtMessage {
public:
  static constexpr uint8_t ID = 9;
  static constexpr const char* NAME = "port";

  BtPortMessage(PeerLink& link, uint16_t port) noexcept
      : SimpleBtMessage(link, ID, NAME), port_(port)
  {}
  [[nodiscard]] static std::unique_ptr<BtPortMessage> create(PeerLink& link, ByteView frame);

  [[nodiscard]] std::string createMessage() const override;
  [[nodiscard]] std::string toString() const override;
  void doReceivedAction() override;

private:
  // Counts the id as well as the two port bytes. It serves both to check a received frame and to
  // write the length prefix, so the two directions agree.
  static constexpr size_t PAYLOAD_LENGTH = 3;

  // Held as a plain number; createMessage puts it into big-endian order.
  uint16_t port_;
};

// The fast extension (BEP 6).

/// A hint that we do not follow.
class BtSuggestPieceMessage final : public IndexBtMessage {
public:
  static constexpr uint8_t ID = 13;
  static constexpr const char* NAME = "suggest piece";

  // There is no doReceivedAction override here. A received hint is parsed by the factory, given an
  // index validator outside metadata fetching, and then left to the base class.
  BtSuggestPieceMessage(PeerLink& link, size_t index) noexcept
      : IndexBtMessage(link, ID, NAME, index)
  {}
};

// Stands for a bitfield with every bit set, without the cost of sending one: the frame is the id
// alone.
class BtHaveAllMessage final : public ZeroBtMessage {
public:
  static constexpr uint8_t ID = 14;
  static constexpr const char* NAME = "have all";

  explicit BtHaveAllMessage(PeerLink& link) noexcept : ZeroBtMessage(link, ID, NAME) {}
  void doReceivedAction() override;
};

class BtHaveNoneMessage final : public ZeroBtMessage {
public:
  static constexpr uint8_t ID = 15;
  static constexpr const char* NAME = "have none";

  explicit BtHaveNoneMessage(PeerLink& link) noexcept : ZeroBtMessage(link, ID, NAME) {}
  void doReceivedAction() override;
};

// Works in both directions: we send it for a block we will not deliver, and on receipt it frees
// the slot of our own request.
class BtRejectMessage final : public RangeBtMessage {
public:
  static constexpr uint8_t ID = 16;
  static constexpr const char* NAME = "reject";

  BtRejectMessage(PeerLink& link, BlockRange range) noexcept : RangeBtMessage(link, ID, NAME, range)
  {}
  [[nodiscard]] bool isAnswer() const override { return true; }
  void doReceivedAction() override;
};

/// The piece may be requested even while choked.
class BtAllowedFastMessage final : public IndexBtMessage {
public:
  static constexpr uint8_t ID = 17;
  static constexpr const char* NAME = "allowed fast";

  BtAllowedFastMessage(PeerLink& link, size_t index) noexcept
      : IndexBtMessage(link, ID, NAME, index)
  {}
  void doReceivedAction() override;

private:
  // Ties the permission to the outgoing bytes: the index joins the peer's allowed set when the
  // message has completely left, not when it is created or queued.
  [[nodiscard]] std::unique_ptr<ProgressUpdate> getProgressUpdate() const override;
};

} // namespace korvo
