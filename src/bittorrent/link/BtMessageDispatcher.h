#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "core/time/Timer.h"

namespace korvo {

class BtMessage;
class Piece;

/// A block that we have requested and not yet received. Its time runs from the queueing.
struct RequestSlot {
  size_t index = 0;
  int32_t begin = 0;
  int32_t length = 0;
  size_t blockIndex = 0;
  std::shared_ptr<Piece> piece;
  Timer dispatchedTime = global::wallclock();

  [[nodiscard]] bool isTimeout(std::chrono::seconds timeout) const noexcept
  {
    return dispatchedTime.elapsed() >= timeout;
  }
};

/// The outgoing side of a connection: the messages still to be sent, and our open requests.
class BtMessageDispatcher {
public:
  virtual ~BtMessageDispatcher() = default;

  virtual void addMessageToQueue(std::unique_ptr<BtMessage> message) = 0;
  /// Encodes and writes what the socket has room for. Only blocks wait for the upload limits.
  virtual void sendMessages() = 0;
  /// Whether encoded bytes wait for the socket.
  [[nodiscard]] virtual bool isSendingInProgress() const = 0;
  [[nodiscard]] virtual size_t countMessageInQueue() const = 0;
  /// The queued blocks.
  [[nodiscard]] virtual size_t countOutstandingUpload() const = 0;
  /// The queued messages that the peer's own messages have caused.
  [[nodiscard]] virtual size_t countWaitingAnswer() const = 0;

  /// The peer has cancelled its request for a block.
  virtual void doCancelSendingPieceAction(size_t index, int32_t begin, int32_t length) = 0;
  /// We have begun to choke the peer.
  virtual void doChokingAction() = 0;

  virtual void addOutstandingRequest(RequestSlot slot) = 0;
  [[nodiscard]] virtual size_t countOutstandingRequest() const = 0;
  [[nodiscard]] virtual bool isOutstandingRequest(size_t index, size_t blockIndex) const = 0;
  /// Null when there is none. Valid until the slots next change.
  [[nodiscard]] virtual const RequestSlot* getOutstandingRequest(size_t index, int32_t begin,
                                                                 int32_t length) const = 0;

  // These free the blocks of the slots that they remove, for others to request.
  virtual void removeOutstandingRequest(const RequestSlot& slot) = 0;
  /// We give up the piece; its requests that are still queued are never sent.
  virtual void doAbortOutstandingRequestAction(const std::shared_ptr<Piece>& piece) = 0;
  /// The peer has choked us: only requests for allowed-fast pieces stay open.
  virtual void doChokedAction() = 0;
  /// Drops the requests that have timed out, and cancels those that another peer has answered.
  virtual void checkRequestSlotAndDoNecessaryThing() = 0;
};

} // namespace korvo
