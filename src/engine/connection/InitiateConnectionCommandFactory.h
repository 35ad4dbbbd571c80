#pragma once

#include <memory>

#include "net/poll/Command.h"

namespace korvo {

class DownloadEngine;
class FileEntry;
class Request;
class RequestGroup;

struct InitiateConnectionCommandFactory {
  /// The first command of the request's protocol. Throws DlAbortEx when the URI cannot be fetched.
  [[nodiscard]] static std::unique_ptr<Command>
  createInitiateConnectionCommand(cuid_t cuid, const std::shared_ptr<Request>& request,
                                  const std::shared_ptr<FileEntry>& fileEntry, RequestGroup& group,
                                  DownloadEngine& engine);
};

} // namespace korvo
