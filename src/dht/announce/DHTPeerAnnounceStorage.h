#pragma once

#include <list>
#include <map>
#include <span>

#include "core/time/Timer.h"
#include "dht/routing/DHTNode.h"

namespace korvo {

/// Where an announced peer accepts connections, and when it last said so.
struct PeerAddrEntry {
  std::string ipAddress;
  uint16_t port = 0;
  Timer lastUpdated = global::wallclock();

  void notifyUpdate() noexcept { lastUpdated = global::wallclock(); }

  /// The time does not count.
  bool operator==(const PeerAddrEntry& other) const noexcept
  {
    return port == other.port && ipAddress == other.ipAddress;
  }
};

/// The peers announced for one info hash, in the order of their first announces.
class DHTPeerAnnounceEntry {
public:
  static constexpr size_t MAX_ADDRESSES = 200;

  explicit DHTPeerAnnounceEntry(const DHTID& infoHash) : infoHash_(infoHash) {}

  [[nodiscard]] const DHTID& getInfoHash() const noexcept { return infoHash_; }
  [[nodiscard]] std::span<const PeerAddrEntry> getPeers() const noexcept { return addresses_; }
  [[nodiscard]] bool empty() const noexcept { return addresses_.empty(); }

  /// Renews a known address. A new one beyond the limit displaces the least recently updated.
  void addPeerAddrEntry(PeerAddrEntry address);
  void removeStalePeerAddrEntry(std::chrono::seconds timeout);

private:
  DHTID infoHash_;
  std::vector<PeerAddrEntry> addresses_;
};

/// The peers that other nodes have announced to this one. Anybody may announce, so the store is
/// bounded: beyond MAX_INFO_HASHES the least recently updated hash goes.
class DHTPeerAnnounceStorage {
public:
  static constexpr size_t MAX_INFO_HASHES = 2000;
  static constexpr std::chrono::minutes PEER_LIFETIME{30};

  void addPeerAnnounce(const DHTID& infoHash, const std::string& ipAddress, uint16_t port);

  /// Valid until the store changes.
  [[nodiscard]] std::span<const PeerAddrEntry> getPeers(const DHTID& infoHash) const;

  /// Forgets the addresses that were not announced within PEER_LIFETIME.
  void handleTimeout();

private:
  using Entries = std::list<DHTPeerAnnounceEntry>;

  Entries::iterator erase(Entries::iterator entry);

  /// Least recently updated first.
  Entries entries_;
  std::map<DHTID, Entries::iterator> index_;
};

} // namespace korvo
