#pragma once

#include <chrono>

#include "engine/loop/TimeBasedCommand.h"

// The commands that keep a session going. All of them belong in the routine queue.

namespace korvo {

/// Starts waiting downloads and retires stopped ones whenever the queue asks for a check.
class FillRequestGroupCommand final : public Command {
public:
  FillRequestGroupCommand(cuid_t cuid, DownloadEngine& engine);

  bool execute() override;

private:
  void fill();

  DownloadEngine& engine_;
  Timer lastOptimization_;
};

/// Periodic work that ends with the session.
class PeriodicRoutineCommand : public TimeBasedCommand {
public:
  PeriodicRoutineCommand(cuid_t cuid, DownloadEngine& engine, std::chrono::seconds interval);

private:
  void preProcess() final;
};

class EvictSocketPoolCommand final : public PeriodicRoutineCommand {
public:
  using PeriodicRoutineCommand::PeriodicRoutineCommand;

private:
  void process() override;
};

/// Saves the control files of the active downloads.
class AutoSaveCommand final : public PeriodicRoutineCommand {
public:
  using PeriodicRoutineCommand::PeriodicRoutineCommand;

private:
  void process() override;
};

/// Writes the session file when its text has changed.
class SaveSessionCommand final : public PeriodicRoutineCommand {
public:
  using PeriodicRoutineCommand::PeriodicRoutineCommand;

private:
  void process() override;
};

/// Forgets the piece announcements that every peer connection has had time to collect.
class HaveEraseCommand final : public PeriodicRoutineCommand {
public:
  using PeriodicRoutineCommand::PeriodicRoutineCommand;

private:
  void process() override;
};

/// Halts the session after `delay`.
class TimedHaltCommand final : public PeriodicRoutineCommand {
public:
  TimedHaltCommand(cuid_t cuid, DownloadEngine& engine, std::chrono::seconds delay,
                   bool force = false);

private:
  void process() override;

  bool force_;
};

/// Halts the session once the process `pid` is gone.
class WatchProcessCommand final : public PeriodicRoutineCommand {
public:
  WatchProcessCommand(cuid_t cuid, DownloadEngine& engine, unsigned pid, bool force = false);

private:
  void process() override;

  unsigned pid_;
  bool force_;
};

} // namespace korvo
