#pragma once

#include <chrono>
#include <memory>

#include "bittorrent/peer/TorrentRefs.h"
#include "core/time/Timer.h"
#include "net/poll/Command.h"

namespace korvo {

class BtAnnounce;
class DownloadEngine;

/// Looks at a torrent once per interval and, when it is slow or short of peers, connects to a few
/// more. Counts as a command of the torrent's group, and ends when the torrent halts.
class ActivePeerConnectionCommand final : public Command {
public:
  ActivePeerConnectionCommand(cuid_t cuid, DownloadEngine& engine, TorrentRefs torrent,
                              std::shared_ptr<BtAnnounce> btAnnounce,
                              std::chrono::seconds interval);
  ~ActivePeerConnectionCommand() override;

  bool execute() override;

private:
  [[nodiscard]] int countWantedConnections() const;
  void makeNewConnections(int count);

  DownloadEngine& engine_;
  TorrentRefs torrent_;
  std::shared_ptr<BtAnnounce> btAnnounce_;
  std::chrono::seconds interval_;
  Timer checkPoint_;
};

} // namespace korvo
