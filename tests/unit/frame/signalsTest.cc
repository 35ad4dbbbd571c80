/*
 * Raises real signals in each halt state and checks the state that the handlers leave.
 */
#include "frame/signals.h"

#include <gtest/gtest.h>

#include <csignal>

#include "engine/loop/HaltState.h"

namespace korvo {
namespace {

TEST(Signals, EscalateOnlyOnceTheLoopHasCaughtUp)
{
  using enum HaltState;
  // A repeated interrupt forces the halt only after the loop has moved from the request to
  // GRACEFUL. The other two signals force it at once, and the last two states no longer change.
  const struct {
    HaltState before, afterInterrupt, afterTerminate;
  } cases[] = {
      {NONE, GRACEFUL_REQUESTED, FORCE_REQUESTED},
      {GRACEFUL_REQUESTED, GRACEFUL_REQUESTED, FORCE_REQUESTED},
      {GRACEFUL, FORCE_REQUESTED, FORCE_REQUESTED},
      {FORCED, FORCED, FORCED},
      {LOOP_ENDED, LOOP_ENDED, LOOP_ENDED},
  };
  setupSignalHandlers();
  for (const auto& c : cases) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
      global::globalHaltRequested = c.before;
      // raise returns after the handler has run, so the state can be read directly.
      std::raise(signal);
      EXPECT_EQ(global::globalHaltRequested, signal == SIGINT ? c.afterInterrupt : c.afterTerminate)
          << "signal " << signal << " in state " << static_cast<int>(c.before);
    }
  }
  resetSignalHandlers();
  global::globalHaltRequested = NONE;
}

} // namespace
} // namespace korvo
