#pragma once

#include "engine/connection/AbstractCommand.h"

namespace korvo {

/// The first step of every connection: picks the file and the URI, and starts the protocol.
class CreateRequestCommand final : public AbstractCommand {
public:
  CreateRequestCommand(cuid_t cuid, RequestGroup& group, DownloadEngine& engine);

private:
  bool executeInternal() override;
  [[noreturn]] void failForLackOfUris();
};

} // namespace korvo
