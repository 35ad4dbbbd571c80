#pragma once

#include <memory>
#include <vector>

namespace korvo {

class Command;
class DownloadEngine;

/// Starts the DHT of one address family.
class DHTSetup {
public:
  /// For the caller to add to the engine's two queues, in order.
  struct Commands {
    std::vector<std::unique_ptr<Command>> normal;
    std::vector<std::unique_ptr<Command>> routine;
  };

  DHTSetup() = delete;

  /// Loads the routing table, binds the UDP socket and lists the DHT in DHTRegistry. The IPv4 DHT
  /// also gives the BtRegistry its UDP tracker client. Returns no commands when the family already
  /// runs or cannot be started; a failure is logged, never thrown.
  [[nodiscard]] static Commands setup(DownloadEngine& engine, int family);
};

} // namespace korvo
