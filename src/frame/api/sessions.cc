// The C++ interface: the library, its sessions and their loop.

#include "core/Exception.h"
#include "core/io/console.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/RequestGroupMan.h"
#include "frame/Platform.h"
#include "frame/api/Session.h"
#include "korvo/korvo.h"

namespace korvo {

namespace {

// Bridges the notifier to the plain callback from SessionConfig. The session owns the listener
// through its `listener` field, so the reference back to the session holds as long as that session
// lives.
class ApiCallbackDownloadEventListener final : public DownloadEventListener {
public:
  ApiCallbackDownloadEventListener(Session& session, DownloadEventCallback callback, void* userData)
      : session_(session), callback_(callback), userData_(userData)
  {}

  void onEvent(DownloadEvent event, const RequestGroup& group) override
  {
    callback_(&session_, event, group.getGID(), userData_);
  }

private:
  Session& session_;
  DownloadEventCallback callback_;
  void* userData_;
};

/// Keeps the command queue from running empty, so that an idle loop sleeps instead of ending.
class KeepRunningCommand final : public Command {
public:
  KeepRunningCommand(cuid_t cuid, DownloadEngine& engine) : Command(cuid), engine_(engine)
  {
    setStatus(STATUS_REALTIME);
  }

  bool execute() override
  {
    // Once a halt is requested the command does not requeue itself, so it no longer keeps the
    // queue filled.
    if (engine_.isHaltRequested()) {
      return true;
    }
    engine_.requeue(*this);
    return false;
  }

private:
  DownloadEngine& engine_;
};

// Returns null when there is no request info or prepare() fails. The unique_ptr then destroys the
// half-built session.
std::unique_ptr<Session> openSession(const KeyVals& options, const SessionConfig& config)
{
  auto session = std::make_unique<Session>(options);
  MultiUrlRequestInfo* reqinfo = session->context.reqinfo.get();
  if (reqinfo == nullptr) {
    return nullptr;
  }
  reqinfo->setUseSignalHandler(config.useSignalHandler);
  if (reqinfo->prepare() != 0) {
    return nullptr;
  }
  if (config.keepRunning) {
    DownloadEngine& engine = session->engine();
    session->queue().setKeepRunning(true);
    engine.addCommand(std::make_unique<KeepRunningCommand>(engine.newCUID(), engine));
  }
  // The listener joins after prepare(), so the callback is not told through it of anything raised
  // earlier.
  if (config.downloadEventCallback != nullptr) {
    session->listener = std::make_unique<ApiCallbackDownloadEventListener>(
        *session, config.downloadEventCallback, config.userData);
    reqinfo->getNotifier().addDownloadEventListener(*session->listener);
  }
  return session;
}

} // namespace

int libraryInit()
{
  // A repeated call succeeds at once and leaves the console and log settings as they are.
  if (Platform::isInitialized()) {
    return 0;
  }
  global::initConsole(true);
  try {
    Platform::setUp();
  } catch (const RecoverableException& e) {
    KV_LOG_ERROR_EX(e, _("Exception caught"));
    return -1;
  }
  // Switched off after setup has succeeded, so this call does not affect the error logged above.
  LogFactory::setConsoleOutput(false);
  return 0;
}

int libraryDeinit()
{
  Platform::tearDown();
  return 0;
}

// Ownership passes to the caller, who gives it back through sessionFinal(). Null stands for a
// recoverable exception as well as for openSession()'s own refusals.
Session* sessionNew(const KeyVals& options, const SessionConfig& config)
{
  try {
    return openSession(options, config).release();
  } catch (const RecoverableException&) {
    return nullptr;
  }
}

int sessionFinal(Session* session)
{
  // Takes the session back. The result is read before `owner` goes out of scope and destroys it.
  const std::unique_ptr<Session> owner(session);
  return owner->context.reqinfo->getResult();
}

int run(Session* session, RUN_MODE mode)
{
  return session->engine().run(mode == RUN_ONCE);
}

// Leaves the request with the engine and returns without running the loop itself.
int shutdown(Session* session, bool force)
{
  DownloadEngine& engine = session->engine();
  if (force) {
    engine.requestForceHalt();
  } else {
    engine.requestHalt();
  }
  engine.setNoWait(true);
  return 0;
}

} // namespace korvo
