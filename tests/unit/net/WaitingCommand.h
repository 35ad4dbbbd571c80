#pragma once

#include "net/poll/Command.h"

namespace korvo::test {

/// A command that is only ever woken.
class WaitingCommand final : public Command {
public:
  WaitingCommand() : Command(1) {}
  bool execute() override { return true; }

  /// Whether it was made active since the last call. Forgets its events too.
  bool takeWakeUp()
  {
    const bool woken = statusMatch(STATUS_ACTIVE);
    transitStatus();
    clearIOEvents();
    return woken;
  }
};

} // namespace korvo::test
