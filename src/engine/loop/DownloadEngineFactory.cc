/*
 * Assembles an engine that can be run: the event poll named by the options, the queue of
 * downloads, the routine commands and, if enabled, the listeners for remote control. No command is
 * executed here; they are only queued, and the caller starts the turns with run(). A DlAbortEx
 * leaves no half-built engine behind, because the local unique_ptr destroys what was assembled up
 * to then.
 */
#include "engine/loop/DownloadEngineFactory.h"

#include <sys/socket.h>

#include <chrono>

#include "core/Exception.h"
#include "core/log/log.h"
#include "engine/group/RequestGroupMan.h"
#include "engine/jobs/JobCommands.h"
#include "engine/loop/DownloadEngine.h"
#include "engine/loop/RoutineCommands.h"
#include "net/poll/EpollEventPoll.h"
#include "net/poll/PollEventPoll.h"
#include "net/poll/SelectEventPoll.h"
#include "options/Option.h"
#include "rpc/server/HttpListenCommand.h"

namespace korvo {

using namespace std::chrono_literals;

namespace {

// A connection may outlive its timeout by almost this long. With scans at 30s and 60s, one pooled
// at 16s for 15s expires at 31s and is closed at 60s.
constexpr auto EVICT_SOCKET_POOL_INTERVAL = 30s;
constexpr auto HAVE_ERASE_INTERVAL = 10s;

std::unique_ptr<EventPoll> createEventPoll(std::string_view method)
{
  if (method == V_POLL) {
    return std::make_unique<PollEventPoll>();
  }
  if (method == V_SELECT) {
    return std::make_unique<SelectEventPoll>();
  }
  // Reached for every method other than the two above, so an unknown name also ends up with epoll,
  // the one poll whose setup is checked here.
  auto poll = std::make_unique<EpollEventPoll>();
  if (!poll->good()) {
    throw DlAbortEx("Initializing EpollEventPoll failed. Try --event-poll=select");
  }
  return poll;
}

template <typename Routine, typename... Args>
void addRoutine(DownloadEngine& engine, Args... args)
{
  engine.addRoutineCommand(std::make_unique<Routine>(engine.newCUID(), engine, args...));
}

template <typename Routine>
void addRoutineIfTimed(DownloadEngine& engine, PrefPtr seconds)
{
  // Zero or a negative number turns the routine off: a stop time of 0 creates no TimedHaltCommand,
  // 600 creates one that halts after 600s.
  if (const std::chrono::seconds interval(engine.getOption().getAsInt(seconds)); interval > 0s) {
    addRoutine<Routine>(engine, interval);
  }
}

void addRoutineCommands(DownloadEngine& engine)
{
  addRoutine<FillRequestGroupCommand>(engine);
  addRoutine<FileAllocationDispatcherCommand>(engine);
  addRoutine<CheckIntegrityDispatcherCommand>(engine);
  addRoutine<EvictSocketPoolCommand>(engine, EVICT_SOCKET_POOL_INTERVAL);
  addRoutineIfTimed<AutoSaveCommand>(engine, PREF_AUTO_SAVE_INTERVAL);
  addRoutineIfTimed<SaveSessionCommand>(engine, PREF_SAVE_SESSION_INTERVAL);
  addRoutine<HaveEraseCommand>(engine, HAVE_ERASE_INTERVAL);
  addRoutineIfTimed<TimedHaltCommand>(engine, PREF_STOP);
  if (const Option& option = engine.getOption(); option.defined(PREF_STOP_WITH_PROCESS)) {
    addRoutine<WatchProcessCommand>(
        engine, static_cast<unsigned>(option.getAsLLInt(PREF_STOP_WITH_PROCESS)));
  }
}

bool listenForRpc(DownloadEngine& engine, int family)
{
  const Option& option = engine.getOption();
  auto listener = std::make_unique<HttpListenCommand>(engine.newCUID(), engine, family,
                                                      option.getAsBool(PREF_RPC_SECURE));
  // A listener that fails to bind is destroyed on return; only a bound one reaches the engine's
  // queue.
  if (!listener->bindPort(static_cast<uint16_t>(option.getAsInt(PREF_RPC_LISTEN_PORT)))) {
    return false;
  }
  engine.addCommand(std::move(listener));
  return true;
}

void startRpcServer(DownloadEngine& engine)
{
  const Option& option = engine.getOption();
  if (option.blank(PREF_RPC_SECRET) && option.blank(PREF_RPC_USER)) {
    KV_LOG_WARN("Neither --rpc-secret nor a combination of --rpc-user and --rpc-passwd is set. "
                "This is insecure. It is extremely recommended to specify --rpc-secret with the "
                "adequate secrecy or now deprecated --rpc-user and --rpc-passwd.");
  }
  if (option.getAsBool(PREF_RPC_SECURE)) {
    KV_LOG_NOTICE("RPC transport will be encrypted.");
  }
  const bool ipv4 = listenForRpc(engine, AF_INET);
  // One address family is enough. If the port is taken for IPv4 but free for IPv6, the server
  // still starts; only a failure of both is fatal.
  const bool ipv6 = !option.getAsBool(PREF_DISABLE_IPV6) && listenForRpc(engine, AF_INET6);
  if (!ipv4 && !ipv6) {
    throw DlAbortEx("Failed to setup RPC server.");
  }
}

} // namespace

std::unique_ptr<DownloadEngine>
DownloadEngineFactory::newDownloadEngine(Option& option,
                                         const std::vector<std::shared_ptr<RequestGroup>>& groups)
{
  // The timers of the routine commands start from the loop clock, which is as old as the last turn
  // of an earlier session.
  global::wallclock().reset();
  auto engine =
      std::make_unique<DownloadEngine>(createEventPoll(option.get(PREF_EVENT_POLL)), option);
  auto queue = std::make_unique<RequestGroupMan>(
      groups, option.getAsInt(PREF_MAX_CONCURRENT_DOWNLOADS), option);
  queue->initWrDiskCache();
  // Until this call getRequestGroupMan() would dereference a null pointer, so it has to come
  // before anything that asks the engine for its queue.
  engine->setRequestGroupMan(std::move(queue));
  addRoutineCommands(*engine);
  if (option.getAsBool(PREF_ENABLE_RPC)) {
    startRpcServer(*engine);
  }
  return engine;
}

} // namespace korvo
