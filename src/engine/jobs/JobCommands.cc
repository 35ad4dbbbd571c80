/*
 * Runs the allocation and integrity jobs that the dispatchers pick from the engine's two queues. A
 * job command does one step per turn and requeues itself until its entry is finished, then passes
 * the follow-up commands to the engine. The entry stays owned by the picker; the command holds a
 * reference and drops the entry in its destructor, which lets the dispatcher start the next job.
 */
#include "engine/jobs/JobCommands.h"

#include <chrono>
#include <utility>

#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "engine/group/RequestGroup.h"
#include "engine/loop/RealtimeCommand.h"
#include "storage/model/DownloadContext.h"

namespace korvo {

namespace {

const char* basePathOf(const RequestGroup& group)
{
  return group.getDownloadContext()->getBasePath().c_str();
}

void logNotComplete(cuid_t cuid, const RequestGroup& group)
{
  KV_LOG_ERROR("CUID#%ld - Download not complete: %s", cuid, basePathOf(group));
}

class FileAllocationCommand final : public RealtimeCommand {
public:
  FileAllocationCommand(cuid_t cuid, DownloadEngine& engine, FileAllocationEntry& entry)
      : RealtimeCommand(cuid, entry.getRequestGroup(), engine), entry_(entry)
  {}

  // Done in the destructor so that each way of ending, be it completion, a halt or an exception,
  // frees the picker. Without it isPicked() would stay true and no further allocation would start.
  // It also destroys the entry, so entry_ must not be used after this.
  ~FileAllocationCommand() override
  {
    getDownloadEngine().getFileAllocationMan().dropPickedEntry();
  }

private:
  bool executeInternal() override
  {
    // Checked before each step, so a halt takes effect between two steps and no transfer is
    // started.
    if (getRequestGroup().isHaltRequested()) {
      return true;
    }
    // A full-sized file without a control file would later pass for complete, so the files grow
    // only once that is saved.
    if (!std::exchange(started_, true) && !entry_.saveControlFileIfAutoSaved()) {
      // The save failed, so the transfer begins with the files at their present size. started_
      // makes this a question for the first turn only.
      return startTransfer();
    }
    entry_.allocateChunk();
    if (!entry_.finished()) {
      // This only notes the queue; returning false is what makes the engine put the command back
      // there.
      getDownloadEngine().requeue(*this);
      return false;
    }
    KV_LOG_DEBUG("%ld seconds to allocate %ld byte(s)",
                 std::chrono::floor<std::chrono::seconds>(startTime_.elapsed()).count(),
                 getRequestGroup().getTotalLength());
    return startTransfer();
  }

  bool startTransfer()
  {
    DownloadEngine& engine = getDownloadEngine();
    CommandList commands;
    // Must run while this command lives, since the entry goes with it. The new commands are in the
    // engine's queue before the picker is free again.
    entry_.prepareForNextAction(commands, engine);
    engine.addCommand(std::move(commands));
    return true;
  }

  // Allocation errors end the job without calling startTransfer(), and the group keeps the error
  // code and message as its last error.
  bool handleException(const RecoverableException& e) override
  {
    getRequestGroup().setLastErrorCode(e.getErrorCode(), e.what());
    KV_LOG_ERROR_EX(e, "CUID#%ld - Exception caught while allocating file space.", getCuid());
    logNotComplete(getCuid(), getRequestGroup());
    return true;
  }

  FileAllocationEntry& entry_;
  Timer startTime_;
  bool started_ = false;
};

class CheckIntegrityCommand final : public RealtimeCommand {
public:
  CheckIntegrityCommand(cuid_t cuid, DownloadEngine& engine, CheckIntegrityEntry& entry)
      : RealtimeCommand(cuid, entry.getRequestGroup(), engine), entry_(entry)
  {}

  ~CheckIntegrityCommand() override
  {
    getDownloadEngine().getCheckIntegrityMan().dropPickedEntry();
  }

private:
  bool executeInternal() override
  {
    RequestGroup& group = getRequestGroup();
    if (group.isHaltRequested()) {
      return true;
    }
    // A step comes before the question whether the check is finished, so even an empty download
    // gets one call, in which the whole-file validator reaches its verdict.
    entry_.validateChunk();
    DownloadEngine& engine = getDownloadEngine();
    if (!entry_.finished()) {
      engine.requeue(*this);
      return false;
    }
    // Reached only after the last step, when the validator has had its chance to write the verdict
    // into the piece storage. A halt or an exception before that leaves this out.
    group.enableSaveControlFile();
    CommandList commands;
    // The entry decides what counts as passed, and either outcome may leave `commands` empty, in
    // which case nothing is added below.
    if (entry_.passed()) {
      KV_LOG_NOTICE(_("Verification finished successfully. file=%s"), basePathOf(group));
      entry_.onDownloadFinished(commands, engine);
    } else {
      KV_LOG_ERROR(_("Checksum error detected. file=%s"), basePathOf(group));
      entry_.onDownloadIncomplete(commands, engine);
    }
    engine.addCommand(std::move(commands));
    return true;
  }

  bool handleException(const RecoverableException& e) override
  {
    KV_LOG_ERROR_EX(e, "CUID#%ld - Exception caught while validating file integrity.", getCuid());
    logNotComplete(getCuid(), getRequestGroup());
    return true;
  }

  CheckIntegrityEntry& entry_;
};

} // namespace

FileAllocationDispatcherCommand::FileAllocationDispatcherCommand(cuid_t cuid,
                                                                 DownloadEngine& engine)
    : SequentialDispatcherCommand(cuid, engine.getFileAllocationMan(), engine)
{}

// The job gets a CUID of its own, distinct from the dispatcher's, which stays in the loop beside
// it.
std::unique_ptr<Command> FileAllocationDispatcherCommand::createCommand(FileAllocationEntry& entry,
                                                                        DownloadEngine& engine)
{
  const cuid_t cuid = engine.newCUID();
  KV_LOG_INFO("Dispatching FileAllocationCommand for CUID#%ld.", cuid);
  return std::make_unique<FileAllocationCommand>(cuid, engine, entry);
}

CheckIntegrityDispatcherCommand::CheckIntegrityDispatcherCommand(cuid_t cuid,
                                                                 DownloadEngine& engine)
    : SequentialDispatcherCommand(cuid, engine.getCheckIntegrityMan(), engine)
{}

std::unique_ptr<Command> CheckIntegrityDispatcherCommand::createCommand(CheckIntegrityEntry& entry,
                                                                        DownloadEngine& engine)
{
  const cuid_t cuid = engine.newCUID();
  KV_LOG_INFO("CUID#%ld - Dispatching CheckIntegrityCommand CUID#%ld.", getCuid(), cuid);
  return std::make_unique<CheckIntegrityCommand>(cuid, engine, entry);
}

} // namespace korvo
