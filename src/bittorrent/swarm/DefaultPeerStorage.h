/*
 * Declares the peer storage of a torrent, which keeps unused, used and dropped peers in separate
 * containers and bans by address. The identity set mirrors the unused and used peers together, so
 * that a duplicate is found without searching either. Dropped peers are history only: their
 * identities are free to be added again.
 */
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <utility>

#include "bittorrent/peer/BtLeecherStateChoke.h"
#include "bittorrent/peer/BtSeederStateChoke.h"
#include "bittorrent/swarm/PeerStorage.h"
#include "core/time/Timer.h"

namespace korvo {

class PieceStorage;

class DefaultPeerStorage final : public PeerStorage {
public:
  // Reaching this limit refuses new peers, but not incoming ones, which are checked out at once.
  static constexpr size_t MAX_UNUSED_PEERS = 512;
  static constexpr size_t MAX_DROPPED_PEERS = 50;

  /// `pieceStorage` tells whether to choke as a seeder or as a leecher.
  explicit DefaultPeerStorage(std::shared_ptr<PieceStorage> pieceStorage);
  ~DefaultPeerStorage() override;

  bool addPeer(const std::shared_ptr<Peer>& peer) override;
  void addPeer(const std::vector<std::shared_ptr<Peer>>& peers) override;
  [[nodiscard]] bool isFull() const override;
  std::shared_ptr<Peer> addAndCheckoutPeer(const std::shared_ptr<Peer>& peer, cuid_t cuid) override;
  [[nodiscard]] size_t countAllPeer() const override;
  [[nodiscard]] const std::deque<std::shared_ptr<Peer>>& getDroppedPeers() const override;
  [[nodiscard]] bool isPeerAvailable() const override;
  [[nodiscard]] const PeerSet& getUsedPeers() const override;
  [[nodiscard]] bool isBadPeer(const std::string& ipaddr) override;
  void addBadPeer(const std::string& ipaddr) override;
  std::shared_ptr<Peer> checkoutPeer(cuid_t cuid) override;
  void returnPeer(const std::shared_ptr<Peer>& peer) override;
  [[nodiscard]] bool chokeRoundIntervalElapsed() const override;
  void executeChoke() override;

private:
  [[nodiscard]] bool isPeerAlreadyAdded(const Peer& peer) const;
  // Not const, because checking for a ban may remove one that has expired.
  [[nodiscard]] bool isAcceptable(const Peer& peer);
  void logFull(const Peer& peer) const;
  void addUniqPeer(const Peer& peer);
  void onErasingPeer(const Peer& peer);
  void onReturningPeer(const std::shared_ptr<Peer>& peer);
  void deleteUnusedPeer(size_t count);
  void addDroppedPeer(const std::shared_ptr<Peer>& peer);
  void purgeBadPeers();

  std::shared_ptr<PieceStorage> pieceStorage_;
  /// The identities of all unused and used peers.
  std::set<std::pair<std::string, uint16_t>> uniqPeers_;
  // Peers are taken from the front; a surplus is cut from the back.
  std::deque<std::shared_ptr<Peer>> unusedPeers_;
  PeerSet usedPeers_;
  std::deque<std::shared_ptr<Peer>> droppedPeers_;
  // Both algorithms exist from the start, and the state of the download picks one for each round.
  BtSeederStateChoke seederStateChoke_;
  BtLeecherStateChoke leecherStateChoke_;
  /// When each ban ends.
  std::map<std::string, Timer> badPeers_;
  // Starts at construction, so the first sweep comes an hour later at the earliest.
  Timer lastBadPeerPurge_;
};

} // namespace korvo
