/*
 * Runs iterative lookups: ask the nearest known nodes, merge the nodes they return, and ask again.
 * startup() fills the list from the routing table; after that each reply or time-out frees a slot
 * in inFlight_, updates entries_ and calls sendMessageAndCheckFinish(), which sends more or ends
 * the task. The derived tasks supply the query and the callback. The peer lookup also stores
 * tokens and peers from each reply, and uses the tokens to announce once the walk is over.
 */
#include "dht/task/DHTLookupTasks.h"

#include <algorithm>
#include <utility>

#include "bittorrent/bittorrent_helper.h"
#include "bittorrent/peer/Peer.h"
#include "bittorrent/swarm/PeerStorage.h"
#include "core/log/log.h"
#include "dht/DHTInstance.h"
#include "dht/message/DHTMessageFactory.h"
#include "dht/routing/DHTBucket.h"
#include "dht/routing/DHTRoutingTable.h"
#include "dht/transport/DHTMessageDispatcher.h"

namespace korvo {

namespace {

/// Orders entries by their XOR distance to the target. Of two with one ID the queried one comes
/// first, so that nobody can move a node that has answered to another address.
struct DHTIDCloser {
  bool operator()(const DHTNodeLookupEntry& a, const DHTNodeLookupEntry& b) const noexcept
  {
    const DHTID& left = a.node->getID();
    const DHTID& right = b.node->getID();
    // The first byte that differs decides. For a target byte of 0x10, 0x12 is nearer than 0x18, as
    // the distances are 0x02 and 0x08.
    for (size_t i = 0; i < DHT_ID_LENGTH; ++i) {
      if (left[i] != right[i]) {
        return (left[i] ^ target[i]) < (right[i] ^ target[i]);
      }
    }
    return a.queried && !b.queried;
  }

  const DHTID& target;
};

const DHTID& idOf(const DHTNodeLookupEntry& entry) noexcept
{
  return entry.node->getID();
}

} // namespace

DHTAbstractNodeLookupTask::DHTAbstractNodeLookupTask(DHTInstance& dht, const DHTID& targetID)
    : DHTAbstractTask(dht), targetID_(targetID)
{}

void DHTAbstractNodeLookupTask::startup()
{
  // These come unsorted, so the first queries follow the table's order; mergeNodes() sorts from
  // the first reply on.
  for (auto& node : getDHT().getRoutingTable().getClosestKNodes(targetID_)) {
    entries_.push_back({std::move(node)});
  }
  sendMessage();
  // Nothing goes out only if the table offered no node, so there is nothing for onFinish() to work
  // on.
  if (inFlight_ == 0) {
    KV_LOG_DEBUG("No message was sent in this lookup stage. Finished.");
    setFinished();
  }
}

void DHTAbstractNodeLookupTask::onReceived(const DHTNodesReplyMessage& reply)
{
  --inFlight_;
  // Only the node itself knows its ID for sure.
  const auto& sender = reply.getRemoteNode();
  // The entry may hold an ID that some other node claimed for this address. Taking the sender's
  // own moves it to its true place in the sort below. A sender that nearer nodes have already
  // pushed out of the list is not put back.
  for (auto& entry : entries_) {
    if (entry.node->isAt(sender->getIPAddress(), sender->getPort())) {
      entry = {sender, true};
    }
  }
  mergeNodes(reply.getClosestKNodes());
  sendMessageAndCheckFinish();
}

void DHTAbstractNodeLookupTask::mergeNodes(const DHTNodes& nodes)
{
  std::vector<DHTNodeLookupEntry> added;
  for (const auto& node : nodes) {
    // An address that was asked has had its entry; listing it again, under whatever ID, adds none.
    if (*node != *getDHT().getLocalNode() &&
        !queried_.contains({node->getIPAddress(), node->getPort()})) {
      KV_LOG_DEBUG("Received nodes: id=%s, ip=%s", dht::toHex(node->getID()).c_str(),
                   node->getIPAddress().c_str());
      added.push_back({node});
    }
  }
  // New entries go in front, in reverse, so that the stable sort puts the latest mention of an ID
  // before older ones. Unless an entry with that ID was queried, the latest address wins.
  entries_.insert(entries_.begin(), added.rbegin(), added.rend());
  KV_LOG_DEBUG("%lu node lookup entries added.", added.size());

  std::ranges::stable_sort(entries_, DHTIDCloser{targetID_});
  // unique() drops only neighbours, so it needs the sort, and it must run before the cut or
  // duplicates would take up places: 8 held and 8 new entries with 3 repeats give 13, then 8.
  entries_.erase(std::ranges::unique(entries_, {}, idOf).begin(), entries_.end());
  KV_LOG_DEBUG("%lu node lookup entries are unique.", entries_.size());
  entries_.resize(std::min(entries_.size(), DHTBucket::K));
}

void DHTAbstractNodeLookupTask::onTimeout(const DHTNode& node)
{
  KV_LOG_DEBUG("node lookup message timeout for node ID=%s", dht::toHex(node.getID()).c_str());
  --inFlight_;
  // Matched by address, because several entries may carry it under different IDs, and none of them
  // could be asked again.
  std::erase_if(entries_, [&](const DHTNodeLookupEntry& entry) {
    return entry.node->isAt(node.getIPAddress(), node.getPort());
  });
  sendMessageAndCheckFinish();
}

void DHTAbstractNodeLookupTask::sendMessage()
{
  for (auto& entry : entries_) {
    // Tested before an entry is marked, so those beyond the limit stay unqueried, and onFinish()
    // can tell them apart.
    if (inFlight_ >= ALPHA || queried_.size() >= MAX_QUERIES) {
      break;
    }
    // Two entries may share an address under different IDs. The second is marked as queried but
    // not sent; the reply then turns both into the sender, and mergeNodes() keeps one.
    if (!std::exchange(entry.queried, true) &&
        queried_.emplace(entry.node->getIPAddress(), entry.node->getPort()).second) {
      // Only onReceived() and onTimeout() lower this count, so each message sent must end in
      // exactly one of them, or the task finishes too early or never.
      ++inFlight_;
      getDHT().getMessageDispatcher().addMessageToQueue(createMessage(entry.node),
                                                        createCallback());
    }
  }
}

void DHTAbstractNodeLookupTask::sendMessageAndCheckFinish()
{
  sendMessage();
  if (inFlight_ > 0) {
    KV_LOG_DEBUG("%lu in flight message for node ID %s", inFlight_, dht::toHex(targetID_).c_str());
    return;
  }
  KV_LOG_DEBUG("Finished node_lookup for node ID %s", dht::toHex(targetID_).c_str());
  // Runs before setFinished(), so the announcements are queued by the time finished() turns true.
  onFinish();
  setFinished();
}

DHTNodeLookupTask::DHTNodeLookupTask(DHTInstance& dht, const DHTID& targetID)
    : DHTAbstractNodeLookupTask(dht, targetID)
{}

std::unique_ptr<DHTQueryMessage>
DHTNodeLookupTask::createMessage(const std::shared_ptr<DHTNode>& node) const
{
  return getDHT().getMessageFactory().createFindNodeMessage(node, getTargetID());
}

std::unique_ptr<DHTMessageCallback> DHTNodeLookupTask::createCallback()
{
  using DHTNodeLookupTaskCallback = DHTTaskCallback<DHTNodeLookupTask, DHTFindNodeReplyMessage>;
  return std::make_unique<DHTNodeLookupTaskCallback>(*this);
}

DHTPeerLookupTask::DHTPeerLookupTask(DHTInstance& dht, const DHTID& infoHash, uint16_t tcpPort,
                                     std::shared_ptr<PeerStorage> peerStorage)
    : DHTAbstractNodeLookupTask(dht, infoHash), peerStorage_(std::move(peerStorage)),
      tcpPort_(tcpPort)
{}

void DHTPeerLookupTask::onReceived(const DHTGetPeersReplyMessage& reply)
{
  // Stored under the ID the sender gives itself, which is also the ID its entry takes in the base
  // class, so onFinish() finds the token again.
  tokens_[reply.getRemoteNode()->getID()] = reply.getToken();

  std::vector<std::shared_ptr<Peer>> peers;
  for (const std::string& compact : reply.getValues()) {
    auto [ipAddress, port] = bittorrent::unpackcompact(asBytes(compact), getDHT().getFamily());
    if (!ipAddress.empty()) {
      peers.push_back(std::make_shared<Peer>(std::move(ipAddress), port));
    }
  }
  peerStorage_->addPeer(peers);
  KV_LOG_INFO("Received %lu peers.", peers.size());

  // Must come last: if this was the final reply, the call runs onFinish(), which needs the token
  // stored above.
  DHTAbstractNodeLookupTask::onReceived(reply);
}

std::unique_ptr<DHTQueryMessage>
DHTPeerLookupTask::createMessage(const std::shared_ptr<DHTNode>& node) const
{
  return getDHT().getMessageFactory().createGetPeersMessage(node, getTargetID());
}

std::unique_ptr<DHTMessageCallback> DHTPeerLookupTask::createCallback()
{
  using DHTPeerLookupTaskCallback = DHTTaskCallback<DHTPeerLookupTask, DHTGetPeersReplyMessage>;
  // onReceived() is not virtual, so the callback has to name this class; through the base class
  // the tokens and peers would be passed over.
  return std::make_unique<DHTPeerLookupTaskCallback>(*this);
}

void DHTPeerLookupTask::onFinish()
{
  KV_LOG_DEBUG("Peer lookup for %s finished", dht::toHex(getTargetID()).c_str());
  for (const auto& [node, queried] : getEntries()) {
    // Entries are left unasked when the lookup stops at MAX_QUERIES.
    if (!queried) {
      continue;
    }
    // A missing ID yields an empty string here, and the node is then skipped like one that sent an
    // empty token.
    const std::string& token = tokens_[node->getID()];
    if (token.empty()) {
      KV_LOG_DEBUG("Token is empty for ID:%s", dht::toHex(node->getID()).c_str());
      continue;
    }
    // Queued without a callback, so inFlight_ stays 0 and the task ends without waiting for
    // answers.
    getDHT().getMessageDispatcher().addMessageToQueue(
        getDHT().getMessageFactory().createAnnouncePeerMessage(node, getTargetID(), tcpPort_,
                                                               token));
  }
}

} // namespace korvo
