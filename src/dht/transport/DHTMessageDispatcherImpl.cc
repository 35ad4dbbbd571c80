/*
 * Holds outgoing messages in order and sends them as the connection allows. A query that leaves
 * the queue goes with its callback to the tracker, which waits for the answer; a reply is
 * forgotten, whether it was sent or failed.
 */
#include "dht/transport/DHTMessageDispatcherImpl.h"

#include "core/Exception.h"
#include "core/log/log.h"
#include "dht/transport/DHTMessageTracker.h"

namespace korvo {

DHTMessageDispatcherImpl::DHTMessageDispatcherImpl(DHTMessageTracker& tracker,
                                                   std::chrono::seconds timeout)
    : tracker_(tracker), timeout_(timeout)
{}

void DHTMessageDispatcherImpl::addMessageToQueue(std::unique_ptr<DHTAbstractMessage> message,
                                                 std::unique_ptr<DHTMessageCallback> callback)
{
  // Waiting queries count towards the limit too: a reply is taken at 1023 queued messages and
  // dropped at 1024.
  if (!message->isReply() || queue_.size() < MAX_QUEUED_FOR_REPLY) {
    queue_.push_back({std::move(message), std::move(callback)});
  }
}

void DHTMessageDispatcherImpl::sendMessages()
{
  // Popped only after sendMessage() returns true, so a message that found no room stays at the
  // front.
  while (!queue_.empty() && sendMessage(queue_.front())) {
    queue_.pop_front();
  }
  KV_LOG_DEBUG("%lu dht messages remaining in the queue.", queue_.size());
}

bool DHTMessageDispatcherImpl::sendMessage(DHTMessageEntry& entry)
{
  const DHTAbstractMessage& message = *entry.message;
  std::chrono::seconds timeout = timeout_;
  try {
    if (!message.send()) {
      return false;
    }
    KV_LOG_INFO("Message sent: %s", message.toString().c_str());
  } catch (const RecoverableException& e) {
    KV_LOG_INFO_EX(e, "Failed to send message: %s", message.toString().c_str());
    // The task hears of it as of any other query without an answer, only sooner.
    timeout = {};
  }
  if (!message.isReply()) {
    tracker_.addMessage(message, timeout, std::move(entry.callback));
  }
  return true;
}

} // namespace korvo
