#pragma once

#include <memory>

#include "engine/jobs/CheckIntegrityEntry.h"
#include "engine/jobs/FileAllocationEntry.h"
#include "engine/loop/DownloadEngine.h"

// The routine commands that work off the engine's two job queues. Each job runs as a realtime
// command, one bounded step per turn, so that transfers go on beside it.

namespace korvo {

/// Starts the next job of a queue whenever none is under way.
template <typename T>
class SequentialDispatcherCommand : public Command {
public:
  bool execute() final
  {
    if (engine_.isWindingDown()) {
      return true;
    }
    if (picker_.hasNext() && !picker_.isPicked()) {
      engine_.addCommand(createCommand(picker_.pickNext(), engine_));
      engine_.setNoWait(true);
    }
    engine_.requeueRoutine(*this);
    return false;
  }

protected:
  SequentialDispatcherCommand(cuid_t cuid, SequentialPicker<T>& picker, DownloadEngine& engine)
      : Command(cuid), picker_(picker), engine_(engine)
  {
    setStatus(STATUS_REALTIME);
  }

private:
  /// The command drops the picked entry when it ends.
  virtual std::unique_ptr<Command> createCommand(T& entry, DownloadEngine& engine) = 0;

  SequentialPicker<T>& picker_;
  DownloadEngine& engine_;
};

class FileAllocationDispatcherCommand final
    : public SequentialDispatcherCommand<FileAllocationEntry> {
public:
  FileAllocationDispatcherCommand(cuid_t cuid, DownloadEngine& engine);

private:
  std::unique_ptr<Command> createCommand(FileAllocationEntry& entry,
                                         DownloadEngine& engine) override;
};

class CheckIntegrityDispatcherCommand final
    : public SequentialDispatcherCommand<CheckIntegrityEntry> {
public:
  CheckIntegrityDispatcherCommand(cuid_t cuid, DownloadEngine& engine);

private:
  std::unique_ptr<Command> createCommand(CheckIntegrityEntry& entry,
                                         DownloadEngine& engine) override;
};

} // namespace korvo
