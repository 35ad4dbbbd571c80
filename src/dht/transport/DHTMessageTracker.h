#pragma once

#include <chrono>
#include <vector>

#include "core/time/Timer.h"
#include "dht/message/DHTMessageCallback.h"

namespace korvo {

class DHTMessageFactory;
class DHTRoutingTable;

/// A query that was sent and waits for its reply.
struct DHTMessageTrackerEntry {
  [[nodiscard]] bool isTimeout() const noexcept { return dispatched.elapsed() >= timeout; }
  [[nodiscard]] std::chrono::milliseconds getElapsed() const noexcept;

  /// An IPv4 address and its IPv4-mapped IPv6 form count as the same.
  [[nodiscard]] bool match(std::string_view id, std::string_view ipAddress,
                           uint16_t port) const noexcept;

  std::shared_ptr<DHTNode> targetNode;
  std::string transactionID;
  std::string_view messageType;
  /// May be empty.
  std::unique_ptr<DHTMessageCallback> callback;
  std::chrono::seconds timeout;
  Timer dispatched = global::wallclock();
};

/// Pairs replies with the queries that were sent, and counts silence against a node.
class DHTMessageTracker {
public:
  struct Arrival {
    /// Empty when no query matches.
    std::unique_ptr<DHTResponseMessage> reply;
    std::unique_ptr<DHTMessageCallback> callback;
  };

  /// Both must outlive the tracker.
  DHTMessageTracker(DHTRoutingTable& routingTable, const DHTMessageFactory& factory) noexcept;

  void addMessage(const DHTAbstractMessage& query, std::chrono::seconds timeout,
                  std::unique_ptr<DHTMessageCallback> callback);

  /// Decodes a reply and ends the wait for it. An error message or a malformed reply counts as the
  /// query's time-out, and throws DlAbortEx.
  [[nodiscard]] Arrival messageArrived(const Dict& message, const std::string& ipAddress,
                                       uint16_t port);

  void handleTimeout();

private:
  [[nodiscard]] std::unique_ptr<DHTResponseMessage> decodeReply(const DHTMessageTrackerEntry& entry,
                                                                const Dict& message);
  void handleTimeoutEntry(const DHTMessageTrackerEntry& entry);

  DHTRoutingTable& routingTable_;
  const DHTMessageFactory& factory_;
  /// In the order sent.
  std::vector<DHTMessageTrackerEntry> entries_;
};

} // namespace korvo
