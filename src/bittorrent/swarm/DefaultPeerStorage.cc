/*
 * Moves a torrent's peers from a queue of unused ones to a set of used ones and forgets them when
 * they are returned. New peers join the back of the queue and checkout takes from the front, while
 * a peer that connected to us is put at the front and checked out in the same call. A set of
 * identities spans both containers, so every move into or out of the storage has to update it too.
 * Returning a peer can also record it as dropped and start a choke round over the peers still in
 * use.
 */
#include "bittorrent/swarm/DefaultPeerStorage.h"

#include <algorithm>
#include <cassert>
#include <chrono>

#include "core/crypto/random.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

namespace {

constexpr std::chrono::seconds CHOKE_ROUND_INTERVAL{10};
constexpr std::chrono::seconds SHORTEST_BAN{120};
constexpr std::chrono::seconds LONGEST_BAN{600};
constexpr std::chrono::hours BAN_PURGE_INTERVAL{1};

// Built from the initial port, while logging and the dropped list mostly use getPort(). The same
// pair must come out on adding and on erasing, or a stale entry would keep the peer from being
// added again.
std::pair<std::string, uint16_t> identityOf(const Peer& peer)
{
  return {peer.getIPAddress(), peer.getInitialPort()};
}

} // namespace

DefaultPeerStorage::DefaultPeerStorage(std::shared_ptr<PieceStorage> pieceStorage)
    : pieceStorage_(std::move(pieceStorage)), lastBadPeerPurge_(global::wallclock())
{}

DefaultPeerStorage::~DefaultPeerStorage()
{
  // Each known identity belongs to exactly one peer, which is either unused or used.
  assert(uniqPeers_.size() == unusedPeers_.size() + usedPeers_.size());
}

bool DefaultPeerStorage::addPeer(const std::shared_ptr<Peer>& peer)
{
  if (isFull()) {
    logFull(*peer);
    return false;
  }
  if (!isAcceptable(*peer)) {
    return false;
  }
  unusedPeers_.push_back(peer);
  addUniqPeer(*peer);
  KV_LOG_DEBUG("Now unused peer list contains %lu peers", unusedPeers_.size());
  return true;
}

// Room is checked once, before the batch, so a batch that starts with room is queued whole and the
// surplus is then cut from the back. With 510 queued and 10 acceptable peers, the queue grows to
// 520 and loses the last 8 of the batch. Each identity is registered at once, so a duplicate
// within the batch is rejected as well.
void DefaultPeerStorage::addPeer(const std::vector<std::shared_ptr<Peer>>& peers)
{
  const bool wasFull = isFull();
  for (const auto& peer : peers) {
    if (wasFull) {
      logFull(*peer);
    } else if (isAcceptable(*peer)) {
      KV_LOG_DEBUG(_("Adding peer %s:%d"), peer->getIPAddress().c_str(), peer->getPort());
      unusedPeers_.push_back(peer);
      addUniqPeer(*peer);
    }
  }
  if (unusedPeers_.size() > MAX_UNUSED_PEERS) {
    deleteUnusedPeer(unusedPeers_.size() - MAX_UNUSED_PEERS);
  }
  KV_LOG_DEBUG("Now unused peer list contains %lu peers", unusedPeers_.size());
}

bool DefaultPeerStorage::isFull() const
{
  return unusedPeers_.size() >= MAX_UNUSED_PEERS;
}

std::shared_ptr<Peer> DefaultPeerStorage::addAndCheckoutPeer(const std::shared_ptr<Peer>& peer,
                                                             cuid_t cuid)
{
  // A known peer is either queued or in use. If it is queued, the new object replaces the old one
  // and the identity stays registered; if it is in use, the caller gets null.
  if (isPeerAlreadyAdded(*peer)) {
    const auto queued = std::ranges::find(unusedPeers_, identityOf(*peer),
                                          [](const auto& other) { return identityOf(*other); });
    if (queued == unusedPeers_.end()) {
      return nullptr;
    }
    unusedPeers_.erase(queued);
  } else {
    addUniqPeer(*peer);
  }
  // checkoutPeer() takes the front, so it hands out this very peer and the queue is no longer than
  // before.
  unusedPeers_.push_front(peer);
  return checkoutPeer(cuid);
}

size_t DefaultPeerStorage::countAllPeer() const
{
  return unusedPeers_.size() + usedPeers_.size();
}

const std::deque<std::shared_ptr<Peer>>& DefaultPeerStorage::getDroppedPeers() const
{
  return droppedPeers_;
}

bool DefaultPeerStorage::isPeerAvailable() const
{
  return !unusedPeers_.empty();
}

const PeerSet& DefaultPeerStorage::getUsedPeers() const
{
  return usedPeers_;
}

bool DefaultPeerStorage::isBadPeer(const std::string& ipaddr)
{
  const auto ban = badPeers_.find(ipaddr);
  if (ban == badPeers_.end()) {
    return false;
  }
  // A ban is over at the very moment of its expiry, as in purgeBadPeers(). An expired entry is
  // removed by the lookup that finds it.
  if (global::wallclock() < ban->second) {
    return true;
  }
  badPeers_.erase(ban);
  return false;
}

void DefaultPeerStorage::addBadPeer(const std::string& ipaddr)
{
  // Lookups remove only the addresses they ask for. This sweep, at most once an hour, keeps bans
  // that nobody asks about from piling up.
  if (lastBadPeerPurge_.elapsed() >= BAN_PURGE_INTERVAL) {
    purgeBadPeers();
  }
  KV_LOG_DEBUG("Added %s as bad peer", ipaddr.c_str());
  const std::chrono::seconds drawn(
      SimpleRandomizer::getInstance().getRandomNumber(LONGEST_BAN.count() + 1));
  Timer expiry = global::wallclock();
  // Draws below the minimum are raised to it: 45 becomes 120 seconds, while 300 stays 300. Banning
  // an address again replaces its previous expiry.
  expiry.advance(std::max(SHORTEST_BAN, drawn));
  badPeers_.insert_or_assign(ipaddr, expiry);
}

std::shared_ptr<Peer> DefaultPeerStorage::checkoutPeer(cuid_t cuid)
{
  if (!isPeerAvailable()) {
    return nullptr;
  }
  auto peer = std::move(unusedPeers_.front());
  unusedPeers_.pop_front();
  // Zero means that no command uses the peer. Another value is only reported, and the new command
  // takes the peer over regardless.
  if (peer->getCuid() != 0) {
    KV_LOG_WARN("CUID#%ld is already set for peer %s:%u", peer->getCuid(),
                peer->getIPAddress().c_str(), peer->getInitialPort());
  }
  peer->usedBy(cuid);
  usedPeers_.insert(peer);
  KV_LOG_DEBUG("Checkout peer %s:%u to CUID#%ld", peer->getIPAddress().c_str(),
               peer->getInitialPort(), cuid);
  return peer;
}

void DefaultPeerStorage::returnPeer(const std::shared_ptr<Peer>& peer)
{
  KV_LOG_DEBUG("Peer %s:%u returned from CUID#%ld", peer->getIPAddress().c_str(),
               peer->getInitialPort(), peer->getCuid());
  // Held to the end: `peer` may be the set's own element.
  const auto returned = usedPeers_.extract(peer);
  // A peer that is not in use leaves all state untouched, including the registered identities.
  if (returned.empty()) {
    KV_LOG_WARN("Cannot find peer %s:%u in usedPeers_", peer->getIPAddress().c_str(),
                peer->getInitialPort());
    return;
  }
  // The peer has already left usedPeers_, so a choke round started in here no longer considers it.
  onReturningPeer(peer);
  onErasingPeer(*peer);
}

// The seeder and the leecher algorithm each remember their own last round, so finishing the
// download switches clocks as well. executeChoke() does not check the interval itself; a caller
// that wants regular rounds has to ask here first.
bool DefaultPeerStorage::chokeRoundIntervalElapsed() const
{
  const Timer& lastRound = pieceStorage_->downloadFinished() ? seederStateChoke_.getLastRound()
                                                             : leecherStateChoke_.getLastRound();
  return lastRound.elapsed() >= CHOKE_ROUND_INTERVAL;
}

void DefaultPeerStorage::executeChoke()
{
  if (pieceStorage_->downloadFinished()) {
    seederStateChoke_.executeChoke(usedPeers_);
  } else {
    leecherStateChoke_.executeChoke(usedPeers_);
  }
}

bool DefaultPeerStorage::isPeerAlreadyAdded(const Peer& peer) const
{
  return uniqPeers_.contains(identityOf(peer));
}

bool DefaultPeerStorage::isAcceptable(const Peer& peer)
{
  if (isPeerAlreadyAdded(peer)) {
    KV_LOG_DEBUG("Adding %s:%u is rejected because it has been already added.",
                 peer.getIPAddress().c_str(), peer.getPort());
    return false;
  }
  if (isBadPeer(peer.getIPAddress())) {
    KV_LOG_DEBUG("Adding %s:%u is rejected because it is marked bad.", peer.getIPAddress().c_str(),
                 peer.getPort());
    return false;
  }
  return true;
}

void DefaultPeerStorage::logFull(const Peer& peer) const
{
  KV_LOG_DEBUG("Adding %s:%u is rejected, since unused peer list is full (%lu peers > %lu)",
               peer.getIPAddress().c_str(), peer.getPort(), unusedPeers_.size(), MAX_UNUSED_PEERS);
}

void DefaultPeerStorage::addUniqPeer(const Peer& peer)
{
  uniqPeers_.insert(identityOf(peer));
}

void DefaultPeerStorage::onErasingPeer(const Peer& peer)
{
  uniqPeers_.erase(identityOf(peer));
}

void DefaultPeerStorage::onReturningPeer(const std::shared_ptr<Peer>& peer)
{
  // Choking and interest are looked at only for an active peer, which is why returnPeer() must
  // come before the session state is released.
  if (peer->isActive()) {
    if (peer->isDisconnectedGracefully() && !peer->isIncomingPeer()) {
      peer->startDrop();
      addDroppedPeer(peer);
    }
    // An upload slot has become free.
    if (!peer->amChoking() && peer->peerInterested()) {
      executeChoke();
    }
  }
  peer->usedBy(0);
}

// Removes from the back, where the most recently queued peers are. `count` must not exceed the
// length of the queue.
void DefaultPeerStorage::deleteUnusedPeer(size_t count)
{
  for (; count > 0; --count) {
    const Peer& peer = *unusedPeers_.back();
    // The reference dies with pop_back() if the queue held the last share, so the identity is
    // erased and the peer logged first.
    onErasingPeer(peer);
    KV_LOG_DEBUG("Remove peer %s:%u", peer.getIPAddress().c_str(), peer.getInitialPort());
    unusedPeers_.pop_back();
  }
}

void DefaultPeerStorage::addDroppedPeer(const std::shared_ptr<Peer>& peer)
{
  // A peer that drops again moves to the front instead of being listed twice. One insertion adds
  // at most one entry, so removing a single one, the oldest, restores the limit.
  std::erase_if(droppedPeers_, [&](const auto& other) {
    return other->getIPAddress() == peer->getIPAddress() && other->getPort() == peer->getPort();
  });
  droppedPeers_.push_front(peer);
  if (droppedPeers_.size() > MAX_DROPPED_PEERS) {
    droppedPeers_.pop_back();
  }
}

void DefaultPeerStorage::purgeBadPeers()
{
  std::erase_if(badPeers_, [](const auto& ban) {
    const bool expired = ban.second <= global::wallclock();
    if (expired) {
      KV_LOG_DEBUG("Purge %s from bad peer", ban.first.c_str());
    }
    return expired;
  });
  lastBadPeerPurge_ = global::wallclock();
}

} // namespace korvo
