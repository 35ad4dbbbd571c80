/*
 * Answers the calls about the program itself: its version, its session id, its shutdown and the
 * saving of its session. Both shutdown calls share one helper, which queues a timed command and
 * returns OK without waiting for it; they differ only in the `force` flag. saveSession does its
 * work before it replies.
 */
#include "config.h"
#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"
#include "engine/input/SessionSerializer.h"
#include "engine/loop/DownloadEngine.h"
#include "engine/loop/RoutineCommands.h"
#include "options/FeatureConfig.h"
#include "options/Option.h"
#include "rpc/methods/methods.h"

namespace korvo::rpc {

namespace {

/// Long enough for the reply to leave.
constexpr std::chrono::seconds SHUTDOWN_DELAY{3};

Result scheduleShutdown(DownloadEngine& engine, bool force)
{
  engine.addRoutineCommand(
      std::make_unique<TimedHaltCommand>(engine.newCUID(), engine, SHUTDOWN_DELAY, force));
  // The message spells the delay out, so it has to change together with SHUTDOWN_DELAY.
  KV_LOG_INFO("Scheduled shutdown in 3 seconds.");
  return createOKResponse();
}

} // namespace

Result getVersion(Call& /*call*/)
{
  auto entry = Dict::g();
  entry->put("version", KORVO_VERSION);
  entry->put("enabledFeatures", toList(SUPPORTED_FEATURES));
  return entry;
}

Result getSessionInfo(Call& call)
{
  auto entry = Dict::g();
  entry->put("sessionId", util::toHex(call.getEngine().getSessionId()));
  return entry;
}

Result shutdown(Call& call)
{
  return scheduleShutdown(call.getEngine(), false);
}

Result forceShutdown(Call& call)
{
  return scheduleShutdown(call.getEngine(), true);
}

Result saveSession(Call& call)
{
  const std::string& filename = call.getEngine().getOption().get(PREF_SAVE_SESSION);
  if (filename.empty()) {
    throw DlAbortEx("Filename is not given.");
  }
  // save() reports failure by its return value; the exception keeps the caller from getting an OK
  // for it.
  if (!SessionSerializer(call.getQueue()).save(filename)) {
    throw DlAbortEx(fmt("Failed to serialize session to '%s'.", filename.c_str()));
  }
  KV_LOG_NOTICE(_("Serialized session to '%s' successfully."), filename.c_str());
  return createOKResponse();
}

} // namespace korvo::rpc
