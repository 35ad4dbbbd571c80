/*
 * Runs the three hooks in order and requeues the command, unless a hook has asked to exit.
 */
#include "engine/loop/TimeBasedCommand.h"

#include "engine/loop/DownloadEngine.h"

namespace korvo {

TimeBasedCommand::TimeBasedCommand(cuid_t cuid, DownloadEngine& engine,
                                   std::chrono::seconds interval, bool routine)
    : Command(cuid), engine_(engine), checkPoint_(global::wallclock()), interval_(interval),
      routine_(routine)
{}

bool TimeBasedCommand::execute()
{
  preProcess();
  if (!exit_ && std::chrono::floor<std::chrono::seconds>(checkPoint_.elapsed()) >= interval_) {
    // Counts from this run, not from when it was due: an interval of 10s first served at 12s comes
    // due again at 22s.
    checkPoint_ = global::wallclock();
    process();
  }
  if (!exit_) {
    postProcess();
  }
  if (exit_) {
    return true;
  }
  if (routine_) {
    engine_.requeueRoutine(*this);
  } else {
    engine_.requeue(*this);
  }
  return false;
}

} // namespace korvo
