#pragma once

#include <chrono>

#include "core/time/Timer.h"
#include "net/poll/Command.h"

namespace korvo {

class DownloadEngine;

/// Periodic work. Every run calls preProcess(), then process() when the interval has passed on the
/// loop clock, then postProcess(); the command ends as soon as one of them calls enableExit().
class TimeBasedCommand : public Command {
public:
  /// `routine` names the queue that the creator puts the command in. In the ordinary queue it runs
  /// on full turns only.
  TimeBasedCommand(cuid_t cuid, DownloadEngine& engine, std::chrono::seconds interval,
                   bool routine = false);

  bool execute() final;

protected:
  virtual void preProcess() {}
  virtual void process() = 0;
  virtual void postProcess() {}

  void enableExit() noexcept { exit_ = true; }
  [[nodiscard]] DownloadEngine& getDownloadEngine() const noexcept { return engine_; }
  [[nodiscard]] std::chrono::seconds getInterval() const noexcept { return interval_; }

private:
  DownloadEngine& engine_;
  Timer checkPoint_;
  std::chrono::seconds interval_;
  bool exit_ = false;
  bool routine_;
};

} // namespace korvo
