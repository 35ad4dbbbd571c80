#pragma once

#include <memory>

#include "net/dns/DatagramHostResolver.h"
#include "net/poll/Command.h"

namespace korvo {

class DownloadEngine;
class UDPTrackerClient;
struct UDPTrackerRequest;

/// Replaces the tracker's name in a request by its IPv4 address, since the client's socket is an
/// IPv4 one, and then adds the request to the client. Otherwise it completes it with an error.
class NameResolveCommand final : public Command {
public:
  NameResolveCommand(cuid_t cuid, DownloadEngine& engine, std::shared_ptr<UDPTrackerClient> client,
                     std::shared_ptr<UDPTrackerRequest> request);

  bool execute() override;

private:
  DownloadEngine& engine_;
  std::shared_ptr<UDPTrackerClient> client_;
  std::shared_ptr<UDPTrackerRequest> request_;
  DatagramHostResolver resolver_;
};

} // namespace korvo
