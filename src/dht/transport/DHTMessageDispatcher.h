#pragma once

#include <memory>

#include "dht/message/DHTMessageCallback.h"

namespace korvo {

/// The queue of outgoing messages. A query's callback is told of its reply or its time-out.
class DHTMessageDispatcher {
public:
  virtual ~DHTMessageDispatcher() = default;

  /// A reply may be dropped when the queue is long; a query never is.
  virtual void addMessageToQueue(std::unique_ptr<DHTAbstractMessage> message,
                                 std::unique_ptr<DHTMessageCallback> callback = nullptr) = 0;

  /// Sends in order, until the queue is empty or the connection takes no more.
  virtual void sendMessages() = 0;

  [[nodiscard]] virtual size_t countMessageInQueue() const noexcept = 0;
};

} // namespace korvo
