#pragma once

#include "dht/routing/DHTNode.h"

namespace korvo {

class DHTBucket;
class DHTBucketTreeNode;

/// The known nodes of one address family, in buckets that get narrower towards the local ID
/// (BEP 5). Buckets split but never merge, and each lives as long as the table.
class DHTRoutingTable {
public:
  explicit DHTRoutingTable(const DHTID& localID);
  ~DHTRoutingTable();

  /// Offers a node that was only heard of. Returns whether it was stored.
  bool addNode(const std::shared_ptr<DHTNode>& node);
  /// Offers a node that has just sent a message. One that does not fit is kept as a replacement.
  bool addGoodNode(const std::shared_ptr<DHTNode>& node);
  /// Removes the node with this ID, but only when its bucket has a replacement for it.
  void dropNode(const DHTNode& node);

  /// At most DHTBucket::K nodes near `key`, none of them bad. They are not sorted by distance.
  [[nodiscard]] DHTNodes getClosestKNodes(const DHTID& key) const;
  /// The stored node that has this ID, address and port, or none.
  [[nodiscard]] std::shared_ptr<DHTNode> getNode(const DHTID& id, std::string_view ipAddress,
                                                 uint16_t port) const;

  [[nodiscard]] int getNumBucket() const noexcept { return numBucket_; }
  [[nodiscard]] DHTBucket& getBucketFor(const DHTID& id) const;
  /// In ascending order of range.
  [[nodiscard]] std::vector<DHTBucket*> getBuckets() const;

private:
  bool offer(const std::shared_ptr<DHTNode>& node, bool good);

  DHTID localID_;
  std::unique_ptr<DHTBucketTreeNode> root_;
  int numBucket_ = 1;
};

} // namespace korvo
