#pragma once

#include <chrono>

#include "bittorrent/peer/TorrentRefs.h"
#include "core/time/Timer.h"
#include "engine/loop/TimeBasedCommand.h"

namespace korvo {

/// Force-halts a torrent that has received nothing for `timeout`.
///
/// It does not count as a command of the group, which may therefore be gone once the torrent has
/// halted.
class BtStopDownloadCommand final : public TimeBasedCommand {
public:
  BtStopDownloadCommand(cuid_t cuid, DownloadEngine& engine, TorrentRefs torrent,
                        std::chrono::seconds timeout);

private:
  void preProcess() override;
  void process() override;

  TorrentRefs torrent_;
  std::chrono::seconds timeout_;
  Timer lastProgress_ = global::wallclock();
};

} // namespace korvo
