#pragma once

#include <memory>

namespace korvo {

class DHTInstance;

/// Where torrents and peer connections find the running DHT of each address family.
///
/// The registry owns nothing. A DHT lives as long as a command holds it, so none outlives its
/// engine, and it is listed here from DHTSetup::setup until its interaction command ends.
class DHTRegistry {
public:
  DHTRegistry() = delete;

  /// The DHT of AF_INET or AF_INET6; empty when that family's DHT does not run.
  [[nodiscard]] static std::shared_ptr<DHTInstance> get(int family);

  static void setData(const std::shared_ptr<DHTInstance>& dht);
  static void clearData(int family);
};

} // namespace korvo
