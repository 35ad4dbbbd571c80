#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace korvo {

class Piece;

// What happens to a connection while a message waits in its queue.

/// We no longer want the piece.
struct BtAbortOutstandingRequestEvent {
  std::shared_ptr<Piece> piece;
};

/// The peer no longer wants the block.
struct BtCancelSendingPieceEvent {
  size_t index = 0;
  int32_t begin = 0;
  int32_t length = 0;
};

/// We have choked the peer.
struct BtChokingEvent {};

/// One message of the peer wire protocol (BEP 3, with BEP 5, 6 and 10).
///
///   received:  decoded --> validate() --> doReceivedAction()
///   to send:   onQueued() --> events, while it waits --> send()
///
/// Whatever a message throws ends its connection.
class BtMessage {
public:
  explicit BtMessage(uint8_t id) noexcept : id_(id) {}
  virtual ~BtMessage() = default;
  BtMessage(const BtMessage&) = delete;
  BtMessage& operator=(const BtMessage&) = delete;

  [[nodiscard]] uint8_t getId() const noexcept { return id_; }
  /// For the log.
  [[nodiscard]] virtual std::string toString() const = 0;

  /// Checks a received message against the torrent; throws DlAbortEx.
  virtual void validate() const = 0;
  virtual void doReceivedAction() {}

  /// Withdrawn while it waited, and not to be sent.
  [[nodiscard]] virtual bool isInvalidate() const = 0;
  /// It carries a block, and so waits for the upload limits.
  [[nodiscard]] virtual bool isUploading() const { return false; }
  /// A peer can make us queue as many of these as it likes, so their number is limited.
  [[nodiscard]] virtual bool isAnswer() const { return false; }
  /// Encodes the message into the connection's send buffer.
  virtual void send() = 0;

  virtual void onQueued() {}
  virtual void onAbortOutstandingRequestEvent(const BtAbortOutstandingRequestEvent& /*event*/) {}
  virtual void onCancelSendingPieceEvent(const BtCancelSendingPieceEvent& /*event*/) {}
  virtual void onChokingEvent(const BtChokingEvent& /*event*/) {}

private:
  uint8_t id_;
};

} // namespace korvo
