#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace korvo {

/// The addresses that lookups gave for each host name and port, in their order, and which of them
/// have failed to connect. Nothing expires.
class DNSCache {
public:
  /// An address that is already there stays as it is, good or bad.
  void put(const std::string& hostname, const std::string& ipaddr, uint16_t port);

  /// The first good address, or "". Valid until the cache changes.
  [[nodiscard]] const std::string& find(const std::string& hostname, uint16_t port) const;
  /// Every good address.
  [[nodiscard]] std::vector<std::string> findAll(const std::string& hostname, uint16_t port) const;

  void markBad(const std::string& hostname, const std::string& ipaddr, uint16_t port);
  void remove(const std::string& hostname, uint16_t port);

private:
  struct AddrEntry {
    std::string addr;
    bool good = true;
  };
  using CacheEntry = std::vector<AddrEntry>;

  std::map<std::pair<std::string, uint16_t>, CacheEntry> entries_;
};

} // namespace korvo
