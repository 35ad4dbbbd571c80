#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/time/Timer.h"
#include "net/poll/Command.h"

namespace korvo {

class DownloadEngine;
class RequestGroup;
class SocketCore;

/// What a ConnectCommand and its backup tell each other.
struct BackupConnectInfo {
  /// Both are set once the backup has connected.
  std::string ipaddr;
  std::shared_ptr<SocketCore> socket;
  /// The main command has ended.
  bool cancel = false;
  /// Null once the backup has ended.
  Command* backupCommand = nullptr;
};

/// Races a slow IPv6 connect with one over IPv4 (RFC 6555). Its own failures are only logged.
class BackupIPv4ConnectCommand final : public Command {
public:
  /// `mainCommand` must set info->cancel before it is destroyed.
  BackupIPv4ConnectCommand(cuid_t cuid, std::string ipaddr, uint16_t port,
                           std::shared_ptr<BackupConnectInfo> info, Command& mainCommand,
                           RequestGroup& group, DownloadEngine& engine);
  ~BackupIPv4ConnectCommand() override;

  bool execute() override;

private:
  void startConnect();
  void finishConnect();

  std::string ipaddr_;
  uint16_t port_;
  /// Null until the attempt starts, and after the hand-over.
  std::shared_ptr<SocketCore> socket_;
  std::shared_ptr<BackupConnectInfo> info_;
  Command& mainCommand_;
  RequestGroup& group_;
  DownloadEngine& engine_;
  Timer startTime_;
};

} // namespace korvo
