/*
 * Keeps the addresses of each host name and port in a list, each with a flag that tells whether it
 * is still good. put appends, markBad clears the flag, and find and findAll pass over flagged
 * addresses. The port is part of the key, so marking an address bad for port 80 leaves its entry
 * for port 443 good.
 */
#include "net/dns/DNSCache.h"

#include <algorithm>

#include "core/text/strings.h"

namespace korvo {

void DNSCache::put(const std::string& hostname, const std::string& ipaddr, uint16_t port)
{
  CacheEntry& entry = entries_[{hostname, port}];
  if (std::ranges::find(entry, ipaddr, &AddrEntry::addr) == entry.end()) {
    entry.push_back({ipaddr});
  }
}

const std::string& DNSCache::find(const std::string& hostname, uint16_t port) const
{
  const auto found = entries_.find({hostname, port});
  if (found == entries_.end()) {
    return KVSTR::NIL;
  }
  // With a bad and b good, in that order, the answer is b.
  const auto address = std::ranges::find(found->second, true, &AddrEntry::good);
  return address != found->second.end() ? address->addr : KVSTR::NIL;
}

std::vector<std::string> DNSCache::findAll(const std::string& hostname, uint16_t port) const
{
  std::vector<std::string> addresses;
  if (const auto found = entries_.find({hostname, port}); found != entries_.end()) {
    for (const auto& [addr, good] : found->second) {
      if (good) {
        addresses.push_back(addr);
      }
    }
  }
  return addresses;
}

void DNSCache::markBad(const std::string& hostname, const std::string& ipaddr, uint16_t port)
{
  if (const auto found = entries_.find({hostname, port}); found != entries_.end()) {
    const auto address = std::ranges::find(found->second, ipaddr, &AddrEntry::addr);
    if (address != found->second.end()) {
      // The entry stays, so that a later put of the same address finds it and does not bring it
      // back as good. Only remove forgets the mark.
      address->good = false;
    }
  }
}

void DNSCache::remove(const std::string& hostname, uint16_t port)
{
  entries_.erase({hostname, port});
}

} // namespace korvo
