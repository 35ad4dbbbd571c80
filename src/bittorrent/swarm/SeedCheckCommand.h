#pragma once

#include <memory>

#include "bittorrent/peer/TorrentRefs.h"
#include "net/poll/Command.h"

namespace korvo {

class DownloadEngine;
class SeedCriteria;

/// Halts a finished torrent once it has seeded enough. Runs in every turn, and counts as a command
/// of the torrent's group.
class SeedCheckCommand final : public Command {
public:
  SeedCheckCommand(cuid_t cuid, DownloadEngine& engine, TorrentRefs torrent,
                   std::unique_ptr<SeedCriteria> criteria);
  ~SeedCheckCommand() override;

  bool execute() override;

private:
  DownloadEngine& engine_;
  TorrentRefs torrent_;
  std::unique_ptr<SeedCriteria> criteria_;
  bool seeding_ = false;
};

} // namespace korvo
