#pragma once

#include <chrono>
#include <memory>

namespace korvo {

class BtRegistry;
class DHTConnection;
class DHTMessageDispatcher;
class DHTMessageFactory;
class DHTMessageReceiver;
class DHTMessageTracker;
class DHTNode;
class DHTPeerAnnounceStorage;
class DHTRoutingTable;
class DHTTaskFactory;
class DHTTaskQueue;
class DHTTokenTracker;

/// The DHT of one address family: it owns the components, which reach each other through it.
///
///   task ──query──> dispatcher ──> connection ──> receiver ──query──> reply to the dispatcher
///     ^                 │                            │
///     └──callback── tracker <────────reply───────────┘
///
/// Nothing here runs by itself: DHTInteractionCommand moves it once a turn.
class DHTInstance {
public:
  /// `btRegistry`, if given, must outlive the DHT's last received message.
  DHTInstance(int family, std::shared_ptr<DHTNode> localNode,
              std::unique_ptr<DHTConnection> connection, std::chrono::seconds messageTimeout,
              const BtRegistry* btRegistry);
  ~DHTInstance();
  DHTInstance(const DHTInstance&) = delete;
  DHTInstance& operator=(const DHTInstance&) = delete;

  [[nodiscard]] int getFamily() const noexcept { return family_; }
  [[nodiscard]] const std::shared_ptr<DHTNode>& getLocalNode() const noexcept { return localNode_; }
  [[nodiscard]] const BtRegistry* getBtRegistry() const noexcept { return btRegistry_; }

  [[nodiscard]] DHTConnection& getConnection() const noexcept { return *connection_; }
  [[nodiscard]] DHTRoutingTable& getRoutingTable() const noexcept { return *routingTable_; }
  [[nodiscard]] DHTTokenTracker& getTokenTracker() const noexcept { return *tokenTracker_; }
  [[nodiscard]] DHTPeerAnnounceStorage& getPeerAnnounceStorage() const noexcept { return *peers_; }
  [[nodiscard]] DHTMessageFactory& getMessageFactory() const noexcept { return *messageFactory_; }
  [[nodiscard]] DHTMessageDispatcher& getMessageDispatcher() const noexcept { return *dispatcher_; }
  [[nodiscard]] DHTMessageReceiver& getMessageReceiver() const noexcept { return *receiver_; }
  [[nodiscard]] DHTTaskQueue& getTaskQueue() const noexcept { return *taskQueue_; }
  [[nodiscard]] DHTTaskFactory& getTaskFactory() const noexcept { return *taskFactory_; }

private:
  int family_;
  std::shared_ptr<DHTNode> localNode_;
  const BtRegistry* btRegistry_;
  std::unique_ptr<DHTConnection> connection_;
  std::unique_ptr<DHTRoutingTable> routingTable_;
  std::unique_ptr<DHTTokenTracker> tokenTracker_;
  std::unique_ptr<DHTPeerAnnounceStorage> peers_;
  std::unique_ptr<DHTMessageFactory> messageFactory_;
  std::unique_ptr<DHTMessageTracker> tracker_;
  std::unique_ptr<DHTMessageDispatcher> dispatcher_;
  std::unique_ptr<DHTMessageReceiver> receiver_;
  std::unique_ptr<DHTTaskQueue> taskQueue_;
  std::unique_ptr<DHTTaskFactory> taskFactory_;
};

} // namespace korvo
