#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/connection/AbstractCommand.h"

namespace korvo {

class ConnectCommand;
class ControlChain;

/// Resolves the server (or its proxy) and has the protocol open a connection to it, trying one
/// address after the other.
class InitiateConnectionCommand : public AbstractCommand {
public:
  InitiateConnectionCommand(cuid_t cuid, std::shared_ptr<Request> request,
                            std::shared_ptr<FileEntry> fileEntry, RequestGroup& group,
                            DownloadEngine& engine);

protected:
  /// The protocol's next command, on a pooled connection or from startConnect(). `hostname` and
  /// `port` are the proxy's when `proxyRequest` is set. A RecoverableException marks `addr` bad.
  virtual std::unique_ptr<Command>
  createNextCommand(const std::string& hostname, const std::string& addr, uint16_t port,
                    const std::vector<std::string>& resolvedAddresses,
                    const std::shared_ptr<Request>& proxyRequest) = 0;

  /// Logs the attempt, starts connecting a new socket, records the address in the request and sets
  /// up the IPv4 backup. The returned command runs `chain` once the socket is connected.
  [[nodiscard]] std::unique_ptr<Command> startConnect(const std::string& hostname,
                                                      const std::string& addr, uint16_t port,
                                                      const std::shared_ptr<Request>& proxyRequest,
                                                      std::unique_ptr<ControlChain> chain);

  /// For a pooled connection: records `hostname` and the socket's peer in the request.
  void setConnectedAddrInfo(const std::string& hostname, const SocketCore& socket);

private:
  bool executeInternal() final;
  void setupBackupConnection(const std::string& hostname, const std::string& addr, uint16_t port,
                             ConnectCommand& mainCommand);
};

} // namespace korvo
