#pragma once

#include <memory>

#include "frame/MultiUrlRequestInfo.h"
#include "korvo/korvo.h"

namespace korvo {

/// Turns options into a session that is ready to be prepared: reads all sources of options, applies
/// those that concern the whole process (logging, sockets, the open-file limit) and makes the
/// downloads that they name.
struct Context {
  /// With `standalone` a bad option ends the process; otherwise it throws like every other failure,
  /// a RecoverableException.
  Context(bool standalone, int argc, char** argv, const KeyVals& options);

  /// Null after "show-files", and when a stand-alone run has nothing to do.
  std::unique_ptr<MultiUrlRequestInfo> reqinfo;
};

} // namespace korvo
