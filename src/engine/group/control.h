#pragma once

#include <memory>

// What the object interface and the remote control can do to downloads. Nothing here waits: an
// active download acts on a request in the engine's next turns.

namespace korvo {

class DownloadEngine;
class Option;
class RequestGroup;

/// Asks a download to pause; `reserved` says that it is in the waiting queue. False if it is
/// pausing or stopping already. A download that is only stopping in order to restart stays paused.
bool pauseRequestGroup(RequestGroup& group, bool reserved, bool forcePause);

/// Merges `option` into the download's own options and applies those that have a live effect.
/// Throws a RecoverableException, having changed nothing, if they do not fit the download.
void changeOption(RequestGroup& group, const Option& option, DownloadEngine& engine);

/// As changeOption() for an active download. `pending` holds the options that need a restart: if
/// there are any, the download is stopped, and started again with them.
void changeOptionOfActive(RequestGroup& group, const Option& option, const Option& pending,
                          DownloadEngine& engine);

/// Merges `option` into the global options and applies those that have a live effect.
void changeGlobalOption(const Option& option, DownloadEngine& engine);

} // namespace korvo
