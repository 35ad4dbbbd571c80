#include "dht/announce/DHTPeerAnnounceStorage.h"

#include <algorithm>

#include "core/log/log.h"

namespace korvo {

void DHTPeerAnnounceEntry::addPeerAddrEntry(PeerAddrEntry address)
{
  if (const auto known = std::ranges::find(addresses_, address); known != addresses_.end()) {
    known->notifyUpdate();
    return;
  }
  if (addresses_.size() >= MAX_ADDRESSES) {
    addresses_.erase(std::ranges::min_element(addresses_, {}, &PeerAddrEntry::lastUpdated));
  }
  addresses_.push_back(std::move(address));
}

void DHTPeerAnnounceEntry::removeStalePeerAddrEntry(std::chrono::seconds timeout)
{
  std::erase_if(addresses_, [timeout](const PeerAddrEntry& address) {
    return address.lastUpdated.elapsed() >= timeout;
  });
}

void DHTPeerAnnounceStorage::addPeerAnnounce(const DHTID& infoHash, const std::string& ipAddress,
                                             uint16_t port)
{
  KV_LOG_DEBUG("Adding %s:%u to peer announce list: infoHash=%s", ipAddress.c_str(), port,
               dht::toHex(infoHash).c_str());
  if (const auto known = index_.find(infoHash); known != index_.end()) {
    entries_.splice(entries_.end(), entries_, known->second);
  } else {
    if (entries_.size() >= MAX_INFO_HASHES) {
      erase(entries_.begin());
    }
    index_.emplace(infoHash, entries_.emplace(entries_.end(), infoHash));
  }
  entries_.back().addPeerAddrEntry({ipAddress, port});
}

std::span<const PeerAddrEntry> DHTPeerAnnounceStorage::getPeers(const DHTID& infoHash) const
{
  const auto known = index_.find(infoHash);
  return known != index_.end() ? known->second->getPeers() : std::span<const PeerAddrEntry>();
}

void DHTPeerAnnounceStorage::handleTimeout()
{
  KV_LOG_DEBUG("Now purge peer announces(%lu entries) which are timed out.", entries_.size());
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    entry->removeStalePeerAddrEntry(PEER_LIFETIME);
    entry = entry->empty() ? erase(entry) : std::next(entry);
  }
  KV_LOG_DEBUG("Currently %lu peer announce entries", entries_.size());
}

DHTPeerAnnounceStorage::Entries::iterator DHTPeerAnnounceStorage::erase(Entries::iterator entry)
{
  index_.erase(entry->getInfoHash());
  return entries_.erase(entry);
}

} // namespace korvo
