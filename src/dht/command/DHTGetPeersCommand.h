#pragma once

#include <memory>

#include "core/time/Timer.h"
#include "net/poll/Command.h"

namespace korvo {

class BtRuntime;
class DHTInstance;
class DHTTask;
class DownloadEngine;
class PeerStorage;
class RequestGroup;

/// Looks up one torrent's peers in one DHT, the more often the fewer it has. It counts as a command
/// of `group`, and ends when the torrent halts.
class DHTGetPeersCommand final : public Command {
public:
  DHTGetPeersCommand(cuid_t cuid, RequestGroup& group, DownloadEngine& engine,
                     std::shared_ptr<DHTInstance> dht, std::shared_ptr<BtRuntime> btRuntime,
                     std::shared_ptr<PeerStorage> peerStorage);
  ~DHTGetPeersCommand() override;

  bool execute() override;

private:
  [[nodiscard]] bool isLookupDue() const;
  void startLookup();
  void onLookupFinished();

  RequestGroup& group_;
  DownloadEngine& engine_;
  std::shared_ptr<DHTInstance> dht_;
  std::shared_ptr<BtRuntime> btRuntime_;
  std::shared_ptr<PeerStorage> peerStorage_;
  /// Empty between lookups.
  std::shared_ptr<DHTTask> task_;
  int numRetry_ = 0;
  Timer lastFinished_ = Timer::zero();
};

} // namespace korvo
