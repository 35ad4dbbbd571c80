#pragma once

#include <memory>

#include "engine/connection/AbstractCommand.h"

namespace korvo {

class ConnectCommand;
struct BackupConnectInfo;

/// What a protocol does with a freshly connected socket.
class ControlChain {
public:
  virtual ~ControlChain() = default;

  /// Makes the protocol's first command from what `connection` holds; it runs in the next turn.
  [[nodiscard]] virtual std::unique_ptr<Command> run(const ConnectCommand& connection) = 0;
};

/// Waits for a non-blocking connect, or for its IPv4 backup, and then runs the control chain.
class ConnectCommand final : public AbstractCommand {
public:
  ConnectCommand(cuid_t cuid, std::shared_ptr<Request> request,
                 std::shared_ptr<Request> proxyRequest, std::shared_ptr<FileEntry> fileEntry,
                 RequestGroup& group, DownloadEngine& engine, std::shared_ptr<SocketCore> socket,
                 std::unique_ptr<ControlChain> chain);
  ~ConnectCommand() override;

  void setBackupConnectInfo(std::shared_ptr<BackupConnectInfo> info) noexcept
  {
    backup_ = std::move(info);
  }
  /// Null for a direct connection.
  [[nodiscard]] const std::shared_ptr<Request>& getProxyRequest() const noexcept
  {
    return proxyRequest_;
  }

private:
  bool executeInternal() override;
  [[nodiscard]] bool noCheck() const override { return hasBackupWon(); }
  [[nodiscard]] bool hasBackupWon() const;
  void adoptBackupConnection();

  std::shared_ptr<Request> proxyRequest_;
  std::shared_ptr<BackupConnectInfo> backup_;
  std::unique_ptr<ControlChain> chain_;
};

} // namespace korvo
