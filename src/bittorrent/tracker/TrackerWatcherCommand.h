#pragma once

#include <memory>

#include "bittorrent/peer/TorrentRefs.h"
#include "net/poll/Command.h"

namespace korvo {

class AnnRequest;
class BtAnnounce;
class DownloadEngine;
class UDPTrackerClient;

/// Carries a torrent's announces, one at a time, and connects to the peers that they bring.
///
/// It counts as a command of the torrent's group and as a watcher of the UDP tracker client, so
/// that a graceful halt waits until the trackers have been told. A forced halt does not.
class TrackerWatcherCommand final : public Command {
public:
  TrackerWatcherCommand(cuid_t cuid, DownloadEngine& engine, TorrentRefs torrent,
                        std::shared_ptr<BtAnnounce> btAnnounce);
  ~TrackerWatcherCommand() override;

  bool execute() override;

private:
  /// Returns whether nothing is under way any more.
  bool abortAnnounce();
  void concludeAnnounce();
  /// Null when none is due.
  [[nodiscard]] std::unique_ptr<AnnRequest> createAnnounce();
  void addConnection();

  DownloadEngine& engine_;
  TorrentRefs torrent_;
  std::shared_ptr<BtAnnounce> btAnnounce_;
  /// Null without the IPv4 DHT.
  std::shared_ptr<UDPTrackerClient> udpTrackerClient_;
  std::unique_ptr<AnnRequest> request_;
};

} // namespace korvo
