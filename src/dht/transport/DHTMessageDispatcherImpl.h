#pragma once

#include <chrono>
#include <deque>

#include "dht/transport/DHTMessageDispatcher.h"

namespace korvo {

class DHTMessageTracker;

class DHTMessageDispatcherImpl final : public DHTMessageDispatcher {
public:
  /// Anybody can make us queue a reply, so new ones are dropped while this many messages wait.
  static constexpr size_t MAX_QUEUED_FOR_REPLY = 1024;

  /// `tracker` must outlive the dispatcher. It waits `timeout` for the reply to each query.
  DHTMessageDispatcherImpl(DHTMessageTracker& tracker, std::chrono::seconds timeout);

  void addMessageToQueue(std::unique_ptr<DHTAbstractMessage> message,
                         std::unique_ptr<DHTMessageCallback> callback) override;
  void sendMessages() override;
  [[nodiscard]] size_t countMessageInQueue() const noexcept override { return queue_.size(); }

private:
  struct DHTMessageEntry {
    std::unique_ptr<DHTAbstractMessage> message;
    std::unique_ptr<DHTMessageCallback> callback;
  };

  /// False when the entry has to wait for another turn.
  bool sendMessage(DHTMessageEntry& entry);

  DHTMessageTracker& tracker_;
  std::chrono::seconds timeout_;
  std::deque<DHTMessageEntry> queue_;
};

} // namespace korvo
