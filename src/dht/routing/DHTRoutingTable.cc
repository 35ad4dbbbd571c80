/*
 * Stores nodes by handing each to the leaf bucket that covers its ID, splitting that bucket while
 * it refuses the node and may still split. Lookups and removals go through the same tree, so an ID
 * leads to the same bucket for all of them. The tree starts as a single leaf, which numBucket_
 * counts as 1.
 */
#include "dht/routing/DHTRoutingTable.h"

#include "core/log/log.h"
#include "dht/routing/DHTBucket.h"
#include "dht/routing/DHTBucketTreeNode.h"

namespace korvo {

DHTRoutingTable::DHTRoutingTable(const DHTID& localID)
    : localID_(localID),
      root_(std::make_unique<DHTBucketTreeNode>(std::make_unique<DHTBucket>(localID)))
{}

DHTRoutingTable::~DHTRoutingTable() = default;

bool DHTRoutingTable::addNode(const std::shared_ptr<DHTNode>& node)
{
  return offer(node, false);
}

bool DHTRoutingTable::addGoodNode(const std::shared_ptr<DHTNode>& node)
{
  return offer(node, true);
}

bool DHTRoutingTable::offer(const std::shared_ptr<DHTNode>& node, bool good)
{
  KV_LOG_DEBUG("Trying to add node:%s", node->toString().c_str());
  if (node->getID() == localID_) {
    KV_LOG_DEBUG("Adding node with the same ID with localnode is not allowed.");
    return false;
  }

  DHTBucketTreeNode* leaf = &dht::findTreeNodeFor(*root_, node->getID());
  // One split may not be enough, since the old nodes and the new one can all fall into the same
  // half. With a local ID of 110... and nine nodes that all start with 11, splitting the root and
  // then [1...] still leaves the nine together.
  while (!leaf->getBucket()->addNode(node)) {
    DHTBucket& bucket = *leaf->getBucket();
    if (!bucket.splitAllowed()) {
      // A node that was only heard of is not cached, so replacements are nodes that have sent a
      // message.
      if (good) {
        bucket.cacheNode(node);
        KV_LOG_DEBUG("Cached node=%s", node->toString().c_str());
      }
      return false;
    }
    KV_LOG_DEBUG("Splitting bucket. Range:%s-%s", dht::toHex(bucket.getMinID()).c_str(),
                 dht::toHex(bucket.getMaxID()).c_str());
    leaf->split();
    ++numBucket_;
    // The leaf is an inner node now, so dig() returns the half that covers the ID and never null.
    leaf = leaf->dig(node->getID());
  }
  KV_LOG_DEBUG("Added DHTNode.");
  return true;
}

void DHTRoutingTable::dropNode(const DHTNode& node)
{
  getBucketFor(node.getID()).dropNode(node);
}

DHTNodes DHTRoutingTable::getClosestKNodes(const DHTID& key) const
{
  return dht::findClosestKNodes(*root_, key);
}

std::shared_ptr<DHTNode> DHTRoutingTable::getNode(const DHTID& id, std::string_view ipAddress,
                                                  uint16_t port) const
{
  return getBucketFor(id).getNode(id, ipAddress, port);
}

DHTBucket& DHTRoutingTable::getBucketFor(const DHTID& id) const
{
  return dht::findBucketFor(*root_, id);
}

std::vector<DHTBucket*> DHTRoutingTable::getBuckets() const
{
  std::vector<DHTBucket*> buckets;
  dht::enumerateBucket(buckets, *root_);
  return buckets;
}

} // namespace korvo
