#pragma once

#include "core/time/Timer.h"
#include "dht/routing/DHTNode.h"

namespace korvo {

/// The known nodes whose IDs share one prefix, least recently updated first, and a few more that
/// wait to replace them.
class DHTBucket {
public:
  static constexpr size_t K = 8;
  static constexpr size_t CACHE_SIZE = 2;

  /// The bucket of the whole ID space.
  explicit DHTBucket(const DHTID& localID);

  [[nodiscard]] const DHTID& getMinID() const noexcept { return min_; }
  [[nodiscard]] const DHTID& getMaxID() const noexcept { return max_; }
  [[nodiscard]] bool isInRange(const DHTID& id) const noexcept { return min_ <= id && id <= max_; }
  [[nodiscard]] DHTID getRandomNodeID() const;

  /// Takes a node that has a known ID, finds room or can displace a bad one; false otherwise.
  bool addNode(const std::shared_ptr<DHTNode>& node);
  void cacheNode(const std::shared_ptr<DHTNode>& node);
  /// Exchanges the node for the newest cached one. Does nothing while the cache is empty.
  void dropNode(const DHTNode& node);

  [[nodiscard]] std::shared_ptr<DHTNode> getNode(const DHTID& id, std::string_view ipAddress,
                                                 uint16_t port) const;
  /// Appends the nodes that are not bad.
  void getGoodNodes(DHTNodes& out) const;

  [[nodiscard]] bool splitAllowed() const noexcept;
  /// Keeps the upper half of the range and returns the lower. Needs splitAllowed().
  [[nodiscard]] std::unique_ptr<DHTBucket> split();

  [[nodiscard]] bool needsRefresh() const noexcept;
  void notifyUpdate() noexcept { lastUpdated_ = global::wallclock(); }

private:
  [[nodiscard]] DHTNodes::const_iterator find(const DHTID& id) const;

  size_t prefixLength_ = 0;
  DHTID min_{};
  DHTID max_{};
  DHTID localID_;
  DHTNodes nodes_;
  /// Newest first.
  DHTNodes cachedNodes_;
  Timer lastUpdated_ = global::wallclock();
};

} // namespace korvo
