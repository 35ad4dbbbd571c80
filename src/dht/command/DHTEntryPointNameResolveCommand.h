#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "net/dns/DatagramHostResolver.h"
#include "net/poll/Command.h"

namespace korvo {

class DHTInstance;
class DownloadEngine;

/// Resolves hosts, one at a time, and pings each so that it can enter the routing table.
class DHTEntryPointNameResolveCommand final : public Command {
public:
  /// A host name or address, and a UDP port.
  using EntryPoint = std::pair<std::string, uint16_t>;

  DHTEntryPointNameResolveCommand(cuid_t cuid, DownloadEngine& engine,
                                  std::shared_ptr<DHTInstance> dht,
                                  std::span<const EntryPoint> entryPoints);

  /// Once a host has resolved, also look up our own ID and refresh the buckets.
  void setBootstrapEnabled(bool enabled) noexcept { bootstrapEnabled_ = enabled; }

  bool execute() override;

private:
  void addPingTask(std::string ipAddress, uint16_t port);
  void bootstrap();

  DownloadEngine& engine_;
  std::shared_ptr<DHTInstance> dht_;
  DatagramHostResolver resolver_;
  std::deque<EntryPoint> entryPoints_;
  int numSuccess_ = 0;
  bool bootstrapEnabled_ = false;
};

} // namespace korvo
