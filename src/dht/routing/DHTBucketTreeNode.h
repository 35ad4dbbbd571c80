#pragma once

#include "dht/routing/DHTNode.h"

namespace korvo {

class DHTBucket;

/// The binary prefix tree that holds a routing table's buckets, one in each leaf.
///
/// Only the bucket with the local ID splits, so the inner nodes form a single path towards that
/// ID and each of them has a leaf for a child:
///
///   root ──1──> * ──1──> [11...]      with a local ID of 110...
///    │0         │0
///  [0...]     [10...]
class DHTBucketTreeNode {
public:
  explicit DHTBucketTreeNode(std::unique_ptr<DHTBucket> bucket,
                             DHTBucketTreeNode* parent = nullptr);
  ~DHTBucketTreeNode();
  DHTBucketTreeNode(const DHTBucketTreeNode&) = delete;
  DHTBucketTreeNode& operator=(const DHTBucketTreeNode&) = delete;

  /// Null at an inner node.
  [[nodiscard]] DHTBucket* getBucket() const noexcept { return bucket_.get(); }
  [[nodiscard]] DHTBucketTreeNode* getParent() const noexcept { return parent_; }
  /// The lower and the upper half of the range; null at a leaf.
  [[nodiscard]] DHTBucketTreeNode* getLeft() const noexcept { return left_.get(); }
  [[nodiscard]] DHTBucketTreeNode* getRight() const noexcept { return right_.get(); }

  [[nodiscard]] bool isInRange(const DHTID& id) const noexcept { return min_ <= id && id <= max_; }
  /// The child on the way to `key`; null at a leaf.
  [[nodiscard]] DHTBucketTreeNode* dig(const DHTID& key) const noexcept;

  /// Turns a leaf whose bucket may split into an inner node over the two halves.
  void split();

private:
  DHTBucketTreeNode* parent_;
  std::unique_ptr<DHTBucketTreeNode> left_;
  std::unique_ptr<DHTBucketTreeNode> right_;
  std::unique_ptr<DHTBucket> bucket_;
  DHTID min_;
  DHTID max_;
};

namespace dht {

[[nodiscard]] DHTBucketTreeNode& findTreeNodeFor(DHTBucketTreeNode& root, const DHTID& key);
[[nodiscard]] DHTBucket& findBucketFor(DHTBucketTreeNode& root, const DHTID& key);

/// At most DHTBucket::K good nodes: those of the key's bucket, then those of the buckets around it.
[[nodiscard]] DHTNodes findClosestKNodes(DHTBucketTreeNode& root, const DHTID& key);

/// Appends the buckets of the subtree in ascending order of range.
void enumerateBucket(std::vector<DHTBucket*>& out, const DHTBucketTreeNode& node);

} // namespace dht
} // namespace korvo
