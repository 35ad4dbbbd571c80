#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <utility>

#include "net/poll/Command.h"

namespace korvo {

class AsyncNameResolverMan;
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
  ~DHTEntryPointNameResolveCommand() override;

  /// Once a host has resolved, also look up our own ID and refresh the buckets.
  void setBootstrapEnabled(bool enabled) noexcept { bootstrapEnabled_ = enabled; }

  bool execute() override;

private:
  /// False while the answer is outstanding.
  bool resolveHostname(const EntryPoint& entryPoint);
  void onResolved(const EntryPoint& entryPoint, std::string ipAddress);
  void logFailure(const std::string& host, const char* cause) const;
  void resolveBlocking(const EntryPoint& entryPoint);
  void addPingTask(std::string ipAddress, uint16_t port);
  void bootstrap();

  DownloadEngine& engine_;
  std::shared_ptr<DHTInstance> dht_;
  std::unique_ptr<AsyncNameResolverMan> resolver_;
  std::deque<EntryPoint> entryPoints_;
  int numSuccess_ = 0;
  bool bootstrapEnabled_ = false;
};

} // namespace korvo
