#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "bittorrent/peer/Peer.h"
#include "core/cuid.h"

namespace korvo {

/// The peers that one torrent knows. A peer's identity is its address and its initial port.
///
///   addPeer --> unused --checkoutPeer--> used --returnPeer--> forgotten
///                                                             (and, if it left politely, dropped)
class PeerStorage {
public:
  virtual ~PeerStorage() = default;

  /// False when the peer is known or banned, or there is no room.
  virtual bool addPeer(const std::shared_ptr<Peer>& peer) = 0;
  virtual void addPeer(const std::vector<std::shared_ptr<Peer>>& peers) = 0;

  /// Whether addPeer() would refuse any peer for lack of room.
  [[nodiscard]] virtual bool isFull() const = 0;

  /// For a peer that connected to us: neither room nor bans matter. Null when a peer of the same
  /// identity is in use.
  virtual std::shared_ptr<Peer> addAndCheckoutPeer(const std::shared_ptr<Peer>& peer,
                                                   cuid_t cuid) = 0;

  /// The unused and the used.
  [[nodiscard]] virtual size_t countAllPeer() const = 0;

  /// Peers that we connected to and that left gracefully, newest first.
  [[nodiscard]] virtual const std::deque<std::shared_ptr<Peer>>& getDroppedPeers() const = 0;

  [[nodiscard]] virtual bool isPeerAvailable() const = 0;
  [[nodiscard]] virtual const PeerSet& getUsedPeers() const = 0;

  [[nodiscard]] virtual bool isBadPeer(const std::string& ipaddr) = 0;

  /// Keeps the address out of addPeer() for two to ten minutes.
  virtual void addBadPeer(const std::string& ipaddr) = 0;

  /// The unused peer that has waited longest, now used by `cuid`; null when there is none.
  virtual std::shared_ptr<Peer> checkoutPeer(cuid_t cuid) = 0;

  /// Call it before the peer's session state is released. It may run a choke round.
  virtual void returnPeer(const std::shared_ptr<Peer>& peer) = 0;

  [[nodiscard]] virtual bool chokeRoundIntervalElapsed() const = 0;
  virtual void executeChoke() = 0;
};

} // namespace korvo
