/*
 * Turns the process's halt signals into changes of one shared atomic state,
 * global::globalHaltRequested. The handler does nothing but that exchange, and stateAfter()
 * decides the new value.
 */
#include "frame/signals.h"

#include <csignal>

#include "core/process/process.h"
#include "engine/loop/HaltState.h"

namespace korvo {

namespace {

constexpr int HALT_SIGNALS[] = {SIGHUP, SIGINT, SIGTERM};

// A first SIGINT asks for a graceful halt. Another one asks for a forced halt once the state has
// reached GRACEFUL, but changes nothing while it is still GRACEFUL_REQUESTED. States beyond
// GRACEFUL stay as they are.
HaltState stateAfter(int signal, HaltState state)
{
  if (state > HaltState::GRACEFUL) {
    return state;
  }
  return signal == SIGINT && state != HaltState::GRACEFUL ? HaltState::GRACEFUL_REQUESTED
                                                          : HaltState::FORCE_REQUESTED;
}

void handler(int signal)
{
  // The loop may be running in another thread.
  HaltState state = global::globalHaltRequested;
  // A failed exchange reloads `state`, so the next value is worked out from what the other thread
  // stored.
  while (!global::globalHaltRequested.compare_exchange_weak(state, stateAfter(signal, state))) {
  }
}

sigset_t emptyMask()
{
  sigset_t mask;
  sigemptyset(&mask);
  return mask;
}

} // namespace

void setupSignalHandlers()
{
  sigset_t mask = emptyMask();
  util::setGlobalSignalHandler(SIGPIPE, mask, SIG_IGN, 0);
  util::setGlobalSignalHandler(SIGCHLD, mask, SIG_IGN, 0);
  // Filled before the first handler is installed, so that each of the three gets the complete
  // mask.
  for (const int signal : HALT_SIGNALS) {
    sigaddset(&mask, signal);
  }
  for (const int signal : HALT_SIGNALS) {
    util::setGlobalSignalHandler(signal, mask, handler, 0);
  }
}

void resetSignalHandlers()
{
  for (const int signal : {SIGHUP, SIGINT, SIGTERM, SIGCHLD, SIGPIPE}) {
    util::setGlobalSignalHandler(signal, emptyMask(), SIG_DFL, 0);
  }
}

} // namespace korvo
