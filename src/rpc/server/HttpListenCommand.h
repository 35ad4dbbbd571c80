#pragma once

#include <cstdint>
#include <memory>

#include "net/poll/Command.h"
#include "rpc/server/SocketWatch.h"

namespace korvo {

/// Accepts the remote-control connections of one address family until the session winds down.
class HttpListenCommand final : public Command {
public:
  HttpListenCommand(cuid_t cuid, DownloadEngine& engine, int family, bool secure);

  /// Listens on loopback, or with "rpc-listen-all" on every interface. Logs a failure; the command
  /// must not be queued after one.
  [[nodiscard]] bool bindPort(uint16_t port);

  bool execute() override;

private:
  void acceptConnection();

  DownloadEngine& engine_;
  std::shared_ptr<SocketCore> socket_;
  SocketWatch watch_;
  int family_;
  bool secure_;
};

} // namespace korvo
