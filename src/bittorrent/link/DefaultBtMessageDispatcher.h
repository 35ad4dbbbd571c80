/*
 * Keeps two lists for a peer connection: messages not yet encoded, and block requests that await
 * an answer. The queue owns its messages until they are sent or invalidated, and two counters
 * follow its content so that callers need not scan it. The slots are separate, though aborting a
 * piece touches both lists.
 */
#pragma once

#include <chrono>
#include <deque>
#include <memory>

#include "bittorrent/link/BtMessageDispatcher.h"

namespace korvo {

struct PeerLink;

class DefaultBtMessageDispatcher final : public BtMessageDispatcher {
public:
  /// While this many messages wait for the socket, the rest stay in the queue as small objects.
  static constexpr size_t MAX_SEND_ENTRIES = 128;

  DefaultBtMessageDispatcher(PeerLink& link, std::chrono::seconds requestTimeout);
  ~DefaultBtMessageDispatcher() override;

  // Only queues; bytes move when sendMessages() is called.
  void addMessageToQueue(std::unique_ptr<BtMessage> message) override;
  void sendMessages() override;
  [[nodiscard]] bool isSendingInProgress() const override;
  [[nodiscard]] size_t countMessageInQueue() const override { return messageQueue_.size(); }
  [[nodiscard]] size_t countOutstandingUpload() const override { return numUploads_; }
  [[nodiscard]] size_t countWaitingAnswer() const override { return numAnswers_; }

  void doCancelSendingPieceAction(size_t index, int32_t begin, int32_t length) override;
  void doChokingAction() override;

  void addOutstandingRequest(RequestSlot slot) override;
  [[nodiscard]] size_t countOutstandingRequest() const override { return requestSlots_.size(); }
  [[nodiscard]] bool isOutstandingRequest(size_t index, size_t blockIndex) const override;
  // Null if no slot matches all three values. The pointer is void once its slot is erased.
  [[nodiscard]] const RequestSlot* getOutstandingRequest(size_t index, int32_t begin,
                                                         int32_t length) const override;
  void removeOutstandingRequest(const RequestSlot& slot) override;
  void doAbortOutstandingRequestAction(const std::shared_ptr<Piece>& piece) override;
  void doChokedAction() override;
  void checkRequestSlotAndDoNecessaryThing() override;

private:
  using Slots = std::deque<RequestSlot>;

  void encodeQueuedMessages();
  void onDequeued(const BtMessage& message) noexcept;
  // Calls the handler on the messages queued at the start, then drops the invalid ones.
  template <typename Event>
  void broadcast(void (BtMessage::*handler)(const Event&), const Event& event);

  [[nodiscard]] Slots::const_iterator findSlot(size_t index, int32_t begin, int32_t length) const;
  void logDeletion(const RequestSlot& slot, const char* reason) const;
  void releaseBlock(const RequestSlot& slot, const char* reason = "") const;

  // Must outlive this object.
  PeerLink& link_;
  std::chrono::seconds requestTimeout_;
  std::deque<std::unique_ptr<BtMessage>> messageQueue_;
  // Both counters change only in addMessageToQueue() and onDequeued(), so they include uploads
  // that the speed limit holds back.
  size_t numUploads_ = 0;
  size_t numAnswers_ = 0;
  /// Oldest first.
  Slots requestSlots_;
};

} // namespace korvo
