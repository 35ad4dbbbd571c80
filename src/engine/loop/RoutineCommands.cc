/*
 * Implements the housekeeping that runs beside the downloads. FillRequestGroupCommand runs in
 * every turn and acts when the queue's check flag is up; the others inherit the timing of
 * TimeBasedCommand and supply process(), while PeriodicRoutineCommand ends them once the engine is
 * winding down. The two halting commands close the circle: they request the halt that makes the
 * rest finish on their next run.
 */
#include "engine/loop/RoutineCommands.h"

#include "core/Exception.h"
#include "core/io/File.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/RequestGroupMan.h"
#include "engine/input/SessionSerializer.h"
#include "engine/loop/DownloadEngine.h"
#include "engine/loop/SocketPool.h"
#include "options/Option.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

using namespace std::chrono_literals;

namespace {

constexpr auto OPTIMIZATION_INTERVAL = 1s;
constexpr auto WATCH_PROCESS_INTERVAL = 1s;
constexpr auto HAVE_LIFETIME = 5s;

void halt(DownloadEngine& engine, bool force)
{
  if (force) {
    engine.requestForceHalt();
  } else {
    engine.requestHalt();
  }
}

} // namespace

FillRequestGroupCommand::FillRequestGroupCommand(cuid_t cuid, DownloadEngine& engine)
    : Command(cuid), engine_(engine)
{
  setStatus(STATUS_REALTIME);
}

bool FillRequestGroupCommand::execute()
{
  if (engine_.isHaltRequested()) {
    return true;
  }
  RequestGroupMan& queue = engine_.getRequestGroupMan();
  if (queue.isQueueCheckRequested()) {
    fill();
    if (queue.downloadFinished()) {
      return true;
    }
  }
  // The flag raised here is acted on in the next turn, as the check for this one is already past.
  if (queue.isOptimizeConcurrentDownloadsEnabled() &&
      lastOptimization_.elapsed() >= OPTIMIZATION_INTERVAL) {
    lastOptimization_ = global::wallclock();
    queue.requestQueueCheck();
  }
  engine_.requeueRoutine(*this);
  return false;
}

void FillRequestGroupCommand::fill()
{
  RequestGroupMan& queue = engine_.getRequestGroupMan();
  try {
    // An event callback may halt the session in the middle of a fill.
    while (queue.isQueueCheckRequested() && !engine_.isHaltRequested()) {
      // Cleared before the fill, not after, so that a request made during the fill survives and
      // causes another pass.
      queue.clearQueueCheck();
      queue.fillRequestGroupFromReserver(engine_);
    }
  } catch (const RecoverableException& e) {
    KV_LOG_ERROR_EX(e, _("Exception caught"));
    // The fill was cut short after its flag had been cleared. Raising it again gives the next turn
    // a retry instead of looping here.
    queue.requestQueueCheck();
  }
}

PeriodicRoutineCommand::PeriodicRoutineCommand(cuid_t cuid, DownloadEngine& engine,
                                               std::chrono::seconds interval)
    : TimeBasedCommand(cuid, engine, interval, true)
{}

void PeriodicRoutineCommand::preProcess()
{
  // Runs ahead of process(), so an interval that ends during the wind-down triggers no more work,
  // not even a save.
  if (getDownloadEngine().isWindingDown()) {
    enableExit();
  }
}

void EvictSocketPoolCommand::process()
{
  getDownloadEngine().getSocketPool().evictSocketPool();
}

void AutoSaveCommand::process()
{
  getDownloadEngine().getRequestGroupMan().save();
}

void SaveSessionCommand::process()
{
  const std::string& path = getDownloadEngine().getOption().get(PREF_SAVE_SESSION);
  if (path.empty()) {
    return;
  }
  RequestGroupMan& queue = getDownloadEngine().getRequestGroupMan();
  const SessionSerializer serializer(queue);
  // Comparing hashes spares the disk: an unchanged session costs the calculation but no write.
  std::string hash = serializer.calculateHash();
  if (hash == queue.getLastSessionHash()) {
    KV_LOG_INFO("No change since last serialization or startup. "
                "No serialization is necessary this time.");
    return;
  }
  queue.setLastSessionHash(std::move(hash));
  if (serializer.save(path)) {
    KV_LOG_NOTICE(_("Serialized session to '%s' successfully."), path.c_str());
  } else {
    KV_LOG_ERROR(_("Failed to serialize session to '%s'."), path.c_str());
  }
}

void HaveEraseCommand::process()
{
  // A copy, so that advance() leaves the loop clock alone. At 100s on that clock the limit is 95s.
  Timer expiry = global::wallclock();
  expiry.advance(-HAVE_LIFETIME);
  for (const auto& group : getDownloadEngine().getRequestGroupMan().getRequestGroups()) {
    if (const auto& storage = group->getPieceStorage()) {
      storage->removeAdvertisedPiece(expiry);
    }
  }
}

TimedHaltCommand::TimedHaltCommand(cuid_t cuid, DownloadEngine& engine, std::chrono::seconds delay,
                                   bool force)
    : PeriodicRoutineCommand(cuid, engine, delay), force_(force)
{}

void TimedHaltCommand::process()
{
  KV_LOG_NOTICE(_("%ld second(s) has passed. Stopping application."), getInterval().count());
  halt(getDownloadEngine(), force_);
  // Ends the command in this same run rather than at the preProcess() of the next.
  enableExit();
}

WatchProcessCommand::WatchProcessCommand(cuid_t cuid, DownloadEngine& engine, unsigned pid,
                                         bool force)
    : PeriodicRoutineCommand(cuid, engine, WATCH_PROCESS_INTERVAL), pid_(pid), force_(force)
{}

void WatchProcessCommand::process()
{
  KV_LOG_DEBUG("Checking proess %u", pid_);
  // On Linux /proc has a directory for each live process, so pid 1234 counts as running while
  // /proc/1234 exists.
  if (File("/proc/" + std::to_string(pid_)).exists()) {
    return;
  }
  KV_LOG_INFO("CUID#%ld - Process %u is not running. Commencing shutdown.", getCuid(), pid_);
  halt(getDownloadEngine(), force_);
  enableExit();
}

} // namespace korvo
