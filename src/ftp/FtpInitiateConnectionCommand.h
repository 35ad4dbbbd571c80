#pragma once

#include "http/client/HttpInitiateConnectionCommand.h"

namespace korvo {

/// Gets an ftp request its control connection, pooled or new, direct or through a proxy's tunnel.
/// A proxy that fetches the URI for us speaks HTTP, so that case is left to the base.
class FtpInitiateConnectionCommand final : public HttpInitiateConnectionCommand {
public:
  using HttpInitiateConnectionCommand::HttpInitiateConnectionCommand;

private:
  std::unique_ptr<Command> createNextCommand(const std::string& hostname, const std::string& addr,
                                             uint16_t port,
                                             const std::vector<std::string>& resolvedAddresses,
                                             const std::shared_ptr<Request>& proxyRequest) override;
};

} // namespace korvo
