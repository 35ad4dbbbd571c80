/*
 * Holds the nodes of one contiguous ID range and can split that range in two. Nodes are kept in
 * order of addition, newest last, so the front is where a full bucket looks for a bad node to
 * replace. The cache runs the other way, newest first, and supplies the replacement when a node is
 * dropped.
 */
#include "dht/routing/DHTBucket.h"

#include <algorithm>
#include <cassert>
#include <iterator>
#include <utility>

#include "core/bitfield.h"
#include "core/log/log.h"

namespace korvo {

namespace {

// With 20-byte IDs this is 159, which leaves one free bit, or two IDs, in the smallest bucket.
constexpr size_t MAX_PREFIX_LENGTH = DHT_ID_LENGTH * 8 - 1;
constexpr std::chrono::minutes REFRESH_AGE{15};

} // namespace

DHTBucket::DHTBucket(const DHTID& localID) : localID_(localID)
{
  max_.fill(0xff);
}

// The bytes copied from min_ carry the range's common prefix; the rest stays random.
DHTID DHTBucket::getRandomNodeID() const
{
  DHTID id = dht::randomID();
  std::copy_n(min_.begin(), bitfield::byteCount(prefixLength_), id.begin());
  return id;
}

DHTNodes::const_iterator DHTBucket::find(const DHTID& id) const
{
  return std::ranges::find(nodes_, id, &DHTNode::getID);
}

// A known ID moves to the back with the new object. If false is returned, nodes_ is unchanged, but
// notifyUpdate() has still run.
bool DHTBucket::addNode(const std::shared_ptr<DHTNode>& node)
{
  notifyUpdate();
  if (const auto known = find(node->getID()); known != nodes_.end()) {
    nodes_.erase(known);
  } else if (nodes_.size() >= K) {
    if (!nodes_.front()->isBad()) {
      return false;
    }
    nodes_.erase(nodes_.begin());
  }
  nodes_.push_back(node);
  return true;
}

void DHTBucket::cacheNode(const std::shared_ptr<DHTNode>& node)
{
  cachedNodes_.insert(cachedNodes_.begin(), node);
  if (cachedNodes_.size() > CACHE_SIZE) {
    cachedNodes_.pop_back();
  }
}

// With an empty cache the node stays where it is.
void DHTBucket::dropNode(const DHTNode& node)
{
  const auto stored = find(node.getID());
  if (cachedNodes_.empty() || stored == nodes_.end()) {
    return;
  }
  nodes_.erase(stored);
  nodes_.push_back(std::move(cachedNodes_.front()));
  cachedNodes_.erase(cachedNodes_.begin());
}

std::shared_ptr<DHTNode> DHTBucket::getNode(const DHTID& id, std::string_view ipAddress,
                                            uint16_t port) const
{
  const auto stored = find(id);
  return stored != nodes_.end() && (*stored)->isAt(ipAddress, port) ? *stored : nullptr;
}

// Appends to out without clearing it.
void DHTBucket::getGoodNodes(DHTNodes& out) const
{
  std::ranges::remove_copy_if(nodes_, std::back_inserter(out), &DHTNode::isBad);
}

bool DHTBucket::splitAllowed() const noexcept
{
  return prefixLength_ < MAX_PREFIX_LENGTH && isInRange(localID_);
}

std::unique_ptr<DHTBucket> DHTBucket::split()
{
  assert(splitAllowed());
  auto lower = std::make_unique<DHTBucket>(localID_);
  lower->prefixLength_ = prefixLength_ + 1;
  lower->min_ = min_;
  lower->max_ = max_;
  // Flipping the first bit after the prefix halves the range: 00... to ff... becomes 00... to
  // 7f... for the new bucket and 80... to ff... for this one. prefixLength_ is the bit's index, so
  // it is raised only afterwards.
  bitfield::flipBit(lower->max_, prefixLength_);
  bitfield::flipBit(min_, prefixLength_);
  ++prefixLength_;

  // nodes_ is emptied first because the loop refills it, and isInRange() must already see the new
  // min_.
  for (auto& node : std::exchange(nodes_, {})) {
    (isInRange(node->getID()) ? nodes_ : lower->nodes_).push_back(std::move(node));
  }

  KV_LOG_DEBUG("New bucket. prefixLength=%u, Range:%s-%s", static_cast<unsigned>(prefixLength_),
               dht::toHex(lower->min_).c_str(), dht::toHex(lower->max_).c_str());
  KV_LOG_DEBUG("Existing bucket. prefixLength=%u, Range:%s-%s",
               static_cast<unsigned>(prefixLength_), dht::toHex(min_).c_str(),
               dht::toHex(max_).c_str());
  return lower;
}

bool DHTBucket::needsRefresh() const noexcept
{
  return nodes_.size() < K || lastUpdated_.elapsed() >= REFRESH_AGE;
}

} // namespace korvo
