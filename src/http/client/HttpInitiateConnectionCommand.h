#pragma once

#include "engine/connection/InitiateConnectionCommand.h"

namespace korvo {

/// Gets an http or https request its connection, pooled or new: direct, to a proxy that fetches
/// the URI, or through a proxy's tunnel.
class HttpInitiateConnectionCommand : public InitiateConnectionCommand {
public:
  using InitiateConnectionCommand::InitiateConnectionCommand;

protected:
  std::unique_ptr<Command> createNextCommand(const std::string& hostname, const std::string& addr,
                                             uint16_t port,
                                             const std::vector<std::string>& resolvedAddresses,
                                             const std::shared_ptr<Request>& proxyRequest) override;

  [[nodiscard]] bool isTunneled(const std::shared_ptr<Request>& proxyRequest) const;
};

} // namespace korvo
