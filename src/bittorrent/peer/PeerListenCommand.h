#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "net/poll/Command.h"

namespace korvo {

class DownloadEngine;
class SocketCore;
template <typename T>
class SegList;

/// Accepts the peers of all torrents on one address family. It ends when the engine halts or no
/// download is left, and then clears the registry's TCP port, so that a later torrent listens anew.
class PeerListenCommand final : public Command {
public:
  PeerListenCommand(cuid_t cuid, DownloadEngine& engine, int family);

  /// Listens on one of `ports`, tried in random order, and returns it; nothing when none is free.
  std::optional<uint16_t> bindPort(SegList<int> ports);

  /// 0 while not listening.
  [[nodiscard]] uint16_t getPort() const;

  bool execute() override;

private:
  void acceptPeer();

  DownloadEngine& engine_;
  int family_;
  std::shared_ptr<SocketCore> socket_;
};

} // namespace korvo
