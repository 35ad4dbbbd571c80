/*
 * Finds the bucket for an ID by descending from the root, and gathers nodes near a key by climbing
 * back up from that leaf. dig() picks one child per step, split() turns a leaf into an inner node,
 * and the walks tell the two apart by whether getBucket() is null.
 */
#include "dht/routing/DHTBucketTreeNode.h"

#include "dht/routing/DHTBucket.h"

namespace korvo {

// The range is read from bucket_ because the parameter has been moved from by then; this needs
// bucket_ declared before min_ and max_.
DHTBucketTreeNode::DHTBucketTreeNode(std::unique_ptr<DHTBucket> bucket, DHTBucketTreeNode* parent)
    : parent_(parent), bucket_(std::move(bucket)), min_(bucket_->getMinID()),
      max_(bucket_->getMaxID())
{}

DHTBucketTreeNode::~DHTBucketTreeNode() = default;

DHTBucketTreeNode* DHTBucketTreeNode::dig(const DHTID& key) const noexcept
{
  return left_ && left_->isInRange(key) ? left_.get() : right_.get();
}

void DHTBucketTreeNode::split()
{
  // Split before moving: the call shrinks bucket_ to the upper half, whose new range the right
  // child then copies. The move leaves bucket_ null, which marks an inner node.
  left_ = std::make_unique<DHTBucketTreeNode>(bucket_->split(), this);
  right_ = std::make_unique<DHTBucketTreeNode>(std::move(bucket_), this);
}

namespace dht {

namespace {

void collect(DHTNodes& out, const DHTBucketTreeNode& node, bool leftFirst)
{
  if (out.size() >= DHTBucket::K) {
    return;
  }
  if (const DHTBucket* bucket = node.getBucket()) {
    bucket->getGoodNodes(out);
    return;
  }
  collect(out, leftFirst ? *node.getLeft() : *node.getRight(), leftFirst);
  collect(out, leftFirst ? *node.getRight() : *node.getLeft(), leftFirst);
}

} // namespace

DHTBucketTreeNode& findTreeNodeFor(DHTBucketTreeNode& root, const DHTID& key)
{
  DHTBucketTreeNode* node = &root;
  while (DHTBucketTreeNode* child = node->dig(key)) {
    node = child;
  }
  return *node;
}

DHTBucket& findBucketFor(DHTBucketTreeNode& root, const DHTID& key)
{
  return *findTreeNodeFor(root, key).getBucket();
}

DHTNodes findClosestKNodes(DHTBucketTreeNode& root, const DHTID& key)
{
  DHTNodes nodes;
  const DHTBucketTreeNode* current = &findTreeNodeFor(root, key);
  current->getBucket()->getGoodNodes(nodes);
  while (nodes.size() < DHTBucket::K && current->getParent() != nullptr) {
    const DHTBucketTreeNode& parent = *current->getParent();
    const bool isLeft = current == parent.getLeft();
    // The sibling is walked from the side that borders on current: lowest ranges first when
    // current is the left child.
    collect(nodes, isLeft ? *parent.getRight() : *parent.getLeft(), isLeft);
    current = &parent;
  }
  // Buckets are added whole, so 7 nodes and a bucket of 8 give 15, cut here to the first 8.
  if (nodes.size() > DHTBucket::K) {
    nodes.resize(DHTBucket::K);
  }
  return nodes;
}

void enumerateBucket(std::vector<DHTBucket*>& out, const DHTBucketTreeNode& node)
{
  if (DHTBucket* bucket = node.getBucket()) {
    out.push_back(bucket);
    return;
  }
  enumerateBucket(out, *node.getLeft());
  enumerateBucket(out, *node.getRight());
}

} // namespace dht
} // namespace korvo
