#pragma once

#include <atomic>

namespace korvo {

/// What the signal handlers and the loop tell each other.
///
///   NONE -SIGINT-> GRACEFUL_REQUESTED -loop-> GRACEFUL -SIGINT-> FORCE_REQUESTED -loop-> FORCED
///
/// SIGTERM and SIGHUP lead straight to FORCE_REQUESTED. Signals change nothing after FORCED or
/// LOOP_ENDED.
enum class HaltState { NONE, GRACEFUL_REQUESTED, GRACEFUL, FORCE_REQUESTED, FORCED, LOOP_ENDED };

namespace global {

inline constinit std::atomic<HaltState> globalHaltRequested{HaltState::NONE};
static_assert(std::atomic<HaltState>::is_always_lock_free, "written by signal handlers");

} // namespace global
} // namespace korvo
