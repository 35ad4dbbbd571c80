#pragma once

#include <map>
#include <set>
#include <span>

#include "dht/message/DHTMessageCallback.h"
#include "dht/task/DHTTask.h"

namespace korvo {

class PeerStorage;

struct DHTNodeLookupEntry {
  std::shared_ptr<DHTNode> node;
  bool queried = false;
};

/// Walks the DHT towards a target: it keeps the DHTBucket::K nearest nodes it has heard of, asks
/// them for nearer ones, and ends when all that it keeps have answered.
///
/// It always ends: no address is asked twice, and at most MAX_QUERIES are asked at all.
class DHTAbstractNodeLookupTask : public DHTAbstractTask {
public:
  /// How many queries are in flight at most.
  static constexpr size_t ALPHA = 3;
  static constexpr size_t MAX_QUERIES = 256;

  void startup() final;
  void onReceived(const DHTNodesReplyMessage& reply);
  void onTimeout(const DHTNode& node);

protected:
  DHTAbstractNodeLookupTask(DHTInstance& dht, const DHTID& targetID);

  [[nodiscard]] const DHTID& getTargetID() const noexcept { return targetID_; }
  /// Nearest first, once a reply has arrived.
  [[nodiscard]] std::span<const DHTNodeLookupEntry> getEntries() const noexcept { return entries_; }

private:
  [[nodiscard]] virtual std::unique_ptr<DHTQueryMessage>
  createMessage(const std::shared_ptr<DHTNode>& node) const = 0;
  [[nodiscard]] virtual std::unique_ptr<DHTMessageCallback> createCallback() = 0;
  virtual void onFinish() {}

  void mergeNodes(const DHTNodes& nodes);
  void sendMessage();
  void sendMessageAndCheckFinish();

  DHTID targetID_;
  std::vector<DHTNodeLookupEntry> entries_;
  /// Every address and port that was asked.
  std::set<std::pair<std::string, uint16_t>> queried_;
  size_t inFlight_ = 0;
};

/// Finds the nodes nearest to an ID. Their replies fill the routing table on the way.
class DHTNodeLookupTask final : public DHTAbstractNodeLookupTask {
public:
  DHTNodeLookupTask(DHTInstance& dht, const DHTID& targetID);

private:
  [[nodiscard]] std::unique_ptr<DHTQueryMessage>
  createMessage(const std::shared_ptr<DHTNode>& node) const override;
  [[nodiscard]] std::unique_ptr<DHTMessageCallback> createCallback() override;
};

/// Collects a torrent's peers, then announces our own port to the nearest nodes.
class DHTPeerLookupTask final : public DHTAbstractNodeLookupTask {
public:
  DHTPeerLookupTask(DHTInstance& dht, const DHTID& infoHash, uint16_t tcpPort,
                    std::shared_ptr<PeerStorage> peerStorage);

  void onReceived(const DHTGetPeersReplyMessage& reply);

private:
  [[nodiscard]] std::unique_ptr<DHTQueryMessage>
  createMessage(const std::shared_ptr<DHTNode>& node) const override;
  [[nodiscard]] std::unique_ptr<DHTMessageCallback> createCallback() override;
  void onFinish() override;

  std::map<DHTID, std::string> tokens_;
  std::shared_ptr<PeerStorage> peerStorage_;
  uint16_t tcpPort_;
};

} // namespace korvo
