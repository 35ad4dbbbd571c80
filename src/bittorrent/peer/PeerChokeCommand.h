#pragma once

#include <memory>

#include "net/poll/Command.h"

namespace korvo {

class BtRuntime;
class DownloadEngine;
class PeerStorage;

/// Runs a torrent's choking rounds when they are due, until the torrent halts.
class PeerChokeCommand final : public Command {
public:
  PeerChokeCommand(cuid_t cuid, DownloadEngine& engine, std::shared_ptr<PeerStorage> peerStorage,
                   std::shared_ptr<BtRuntime> btRuntime);

  bool execute() override;

private:
  DownloadEngine& engine_;
  std::shared_ptr<PeerStorage> peerStorage_;
  std::shared_ptr<BtRuntime> btRuntime_;
};

} // namespace korvo
