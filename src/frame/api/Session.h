#pragma once

#include <memory>

#include "engine/loop/DownloadEngine.h"
#include "frame/Context.h"
#include "korvo/korvo.h"

namespace korvo {

struct Session {
  explicit Session(const KeyVals& options) : context(false, 0, nullptr, options) {}

  [[nodiscard]] DownloadEngine& engine() const { return context.reqinfo->getDownloadEngine(); }
  [[nodiscard]] RequestGroupMan& queue() const { return engine().getRequestGroupMan(); }

  Context context;
  /// Passes events on to the host's callback; null without one.
  std::unique_ptr<DownloadEventListener> listener;
};

} // namespace korvo
