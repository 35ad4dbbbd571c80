/*
 * Remembers sent queries until an answer or a time-out ends them. messageArrived() finds the
 * entry, removes it and returns the decoded reply with the callback, which the caller then runs.
 * handleTimeout() sweeps out expired entries and tells their callbacks itself. A reply that cannot
 * be decoded takes the same path as a time-out.
 */
#include "dht/transport/DHTMessageTracker.h"

#include <algorithm>

#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "core/value/ValueBase.h"
#include "dht/message/DHTMessageFactory.h"
#include "dht/routing/DHTRoutingTable.h"

namespace korvo {

namespace {

// A dual-stack socket reports an IPv4 peer as ::ffff: and the dotted address, so these seven
// characters are cut off. The result is a view into the caller's string.
std::string_view withoutMappedPrefix(std::string_view ipAddress) noexcept
{
  constexpr std::string_view PREFIX = "::ffff:";
  return ipAddress.starts_with(PREFIX) ? ipAddress.substr(PREFIX.size()) : ipAddress;
}

} // namespace

std::chrono::milliseconds DHTMessageTrackerEntry::getElapsed() const noexcept
{
  return std::chrono::duration_cast<std::chrono::milliseconds>(dispatched.elapsed());
}

bool DHTMessageTrackerEntry::match(std::string_view id, std::string_view ipAddress,
                                   uint16_t port) const noexcept
{
  // The address is compared as well as the ID, so a message from another host or port does not end
  // the wait.
  return id == transactionID && port == targetNode->getPort() &&
         withoutMappedPrefix(ipAddress) == withoutMappedPrefix(targetNode->getIPAddress());
}

DHTMessageTracker::DHTMessageTracker(DHTRoutingTable& routingTable,
                                     const DHTMessageFactory& factory) noexcept
    : routingTable_(routingTable), factory_(factory)
{}

void DHTMessageTracker::addMessage(const DHTAbstractMessage& query, std::chrono::seconds timeout,
                                   std::unique_ptr<DHTMessageCallback> callback)
{
  // The clock field is left to its default, so the wait runs from this call, and a zero timeout is
  // due at the next handleTimeout().
  entries_.push_back({query.getRemoteNode(), query.getTransactionID(), query.getMessageType(),
                      std::move(callback), timeout});
}

DHTMessageTracker::Arrival
DHTMessageTracker::messageArrived(const Dict& message, const std::string& ipAddress, uint16_t port)
{
  const String* id = downcast<String>(message.get(DHTMessage::T));
  if (id == nullptr) {
    throw DlAbortEx(fmt("Malformed DHT message. From:%s:%u", ipAddress.c_str(), port));
  }
  KV_LOG_DEBUG("Searching tracker entry for TransactionID=%s, Remote=%s:%u",
               util::toHex(id->s()).c_str(), ipAddress.c_str(), port);
  const auto found = std::ranges::find_if(
      entries_, [&](const auto& entry) { return entry.match(id->s(), ipAddress, port); });
  if (found == entries_.end()) {
    KV_LOG_DEBUG("Tracker entry not found.");
    return {};
  }

  // Taken out before decoding, so a repeated reply finds no entry and the query is settled once.
  DHTMessageTrackerEntry entry = std::move(*found);
  entries_.erase(found);
  KV_LOG_DEBUG("Tracker entry found.");
  try {
    auto reply = decodeReply(entry, message);
    return {std::move(reply), std::move(entry.callback)};
  } catch (const RecoverableException&) {
    // The callback is still in the entry here, because it is moved out only after decodeReply()
    // has succeeded.
    handleTimeoutEntry(entry);
    throw;
  }
}

std::unique_ptr<DHTResponseMessage>
DHTMessageTracker::decodeReply(const DHTMessageTrackerEntry& entry, const Dict& message)
{
  const DHTNode& target = *entry.targetNode;
  auto reply = factory_.createResponseMessage(entry.messageType, message, target.getIPAddress(),
                                              target.getPort());
  DHTNode& sender = *reply->getRemoteNode();
  sender.setRTT(entry.getElapsed());
  KV_LOG_DEBUG("RTT is %ld", sender.getRTT().count());
  if (sender != target) {
    KV_LOG_DEBUG("Node ID has changed: old:%s, new:%s", dht::toHex(target.getID()).c_str(),
                 dht::toHex(sender.getID()).c_str());
    // Another ID now answers at this address, so the old node is dropped. DHTMessageReceiver adds
    // the new one.
    routingTable_.dropNode(target);
  }
  return reply;
}

void DHTMessageTracker::handleTimeout()
{
  // A callback only queues messages, so none is added to the entries meanwhile.
  std::erase_if(entries_, [this](const DHTMessageTrackerEntry& entry) {
    const bool expired = entry.isTimeout();
    if (expired) {
      handleTimeoutEntry(entry);
    }
    return expired;
  });
}

void DHTMessageTracker::handleTimeoutEntry(const DHTMessageTrackerEntry& entry)
{
  // Exceptions stop here, so that one failing callback neither breaks off the sweep in
  // handleTimeout() nor replaces the exception that messageArrived() is about to rethrow.
  try {
    DHTNode& node = *entry.targetNode;
    KV_LOG_DEBUG("Message timeout: To:%s:%u", node.getIPAddress().c_str(), node.getPort());
    node.setRTT(entry.getElapsed());
    node.timeout();
    if (node.isBad()) {
      KV_LOG_DEBUG("Marked bad: %s:%u", node.getIPAddress().c_str(), node.getPort());
      routingTable_.dropNode(node);
    }
    if (entry.callback) {
      entry.callback->onTimeout(node);
    }
  } catch (const RecoverableException& e) {
    KV_LOG_INFO_EX(e, "Exception thrown while handling timeouts.");
  }
}

} // namespace korvo
