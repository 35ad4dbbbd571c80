#pragma once

#include <memory>
#include <vector>

namespace korvo {

class DownloadEngine;
class Option;
class RequestGroup;

struct DownloadEngineFactory {
  /// An engine that is ready to run: event poll, queue, routine commands and, when remote control
  /// is on, its listeners. `option` must outlive it. Throws DlAbortEx.
  [[nodiscard]] static std::unique_ptr<DownloadEngine>
  newDownloadEngine(Option& option, const std::vector<std::shared_ptr<RequestGroup>>& groups);
};

} // namespace korvo
