/*
 * Keeps a download's command count in step with the command's lifetime and turns recoverable
 * errors into a call of handleException().
 */
#include "engine/loop/RealtimeCommand.h"

#include "core/Exception.h"
#include "engine/group/RequestGroup.h"
#include "engine/loop/DownloadEngine.h"

namespace korvo {

RealtimeCommand::RealtimeCommand(cuid_t cuid, RequestGroup& group, DownloadEngine& engine)
    : Command(cuid), group_(group), engine_(engine)
{
  setStatus(STATUS_REALTIME);
  group_.increaseNumCommand();
}

RealtimeCommand::~RealtimeCommand()
{
  group_.decreaseNumCommand();
}

bool RealtimeCommand::execute()
{
  // Undoes a STATUS_REALTIME_ONCE that wake() may have set since the last run.
  setStatus(STATUS_REALTIME);
  engine_.setNoWait(true);
  try {
    return executeInternal();
  } catch (const RecoverableException& e) {
    return handleException(e);
  }
}

} // namespace korvo
