/*
 * Drives the program's event loop: each turn waits for socket events, runs the ordinary commands
 * that are due, then the routine commands, and finally acts on shutdown signals. Commands are
 * owned by the queues and, while they execute, by running_, which also records where they go
 * afterwards. A command stays in the loop only if it asks for that through requeue() or
 * requeueRoutine() and returns false. The loop ends when both queues are empty. The engine also
 * owns the services shared by commands, such as the DNS cache, the cookies and the socket pool.
 */
#include "engine/loop/DownloadEngine.h"

#include <array>
#include <cassert>
#include <iterator>
#include <utility>

#include "bittorrent/swarm/BtRegistry.h"
#include "core/bytes.h"
#include "core/crypto/random.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "engine/group/RequestGroupMan.h"
#include "engine/jobs/CheckIntegrityEntry.h"
#include "engine/jobs/FileAllocationEntry.h"
#include "engine/loop/HaltState.h"
#include "engine/loop/SocketPool.h"
#include "engine/loop/TokenValidator.h"
#include "engine/report/StatCalc.h"
#include "http/auth/AuthConfigFactory.h"
#include "http/cookie/CookieStorage.h"
#include "net/dns/DNSCache.h"
#include "net/poll/EventPoll.h"
#include "net/socket/SocketCore.h"
#include "options/Option.h"
#include "rpc/server/WebSocketSessionMan.h"

namespace korvo {

using namespace std::chrono_literals;

namespace {

/// A poll that times out a little early still leads to a full turn.
constexpr auto REFRESH_SLACK = 10ms;

std::string newSessionId()
{
  std::array<uint8_t, 20> key{};
  util::generateRandomKey(key);
  return std::string(asChars(key));
}

/// Fails when a signal has moved the state on in the meantime.
bool acknowledge(HaltState request, HaltState underWay)
{
  // The plain load spares the costlier exchange on the many turns without a signal. If a second
  // signal turns GRACEFUL_REQUESTED into FORCE_REQUESTED between the two, the exchange fails and
  // the newer request is kept for the next check.
  return global::globalHaltRequested.load(std::memory_order_relaxed) == request &&
         global::globalHaltRequested.compare_exchange_strong(request, underWay);
}

} // namespace

// Holds a command outside the queues until something executes this wrapper, which puts the command
// back to work.
class DownloadEngine::SuspendedCommand final : public Command {
public:
  SuspendedCommand(DownloadEngine& engine, std::unique_ptr<Command> command)
      : Command(command->getCuid()), engine_(engine), command_(std::move(command))
  {}

  ~SuspendedCommand() override
  {
    // The wrapper may be dropped while the command that suspended itself is still inside
    // execute(). Destroying that command now would pull the object from under its own call, so it
    // goes back to running_ and dies when executeCommand() clears that.
    if (command_ && command_.get() == engine_.running_.command) {
      engine_.running_.owner = std::move(command_);
    }
  }

  bool execute() override
  {
    // The status and the missing wait belong together: the command is to run in the next turn, and
    // that turn is to come without delay.
    command_->setStatus(STATUS_REALTIME_ONCE);
    engine_.addCommand(std::move(command_));
    engine_.setNoWait(true);
    return true;
  }

private:
  DownloadEngine& engine_;
  std::unique_ptr<Command> command_;
};

// The group manager, the statistics and the WebSocket sessions are not made here but come through
// their setters.
DownloadEngine::DownloadEngine(std::unique_ptr<EventPoll> eventPoll, Option& option)
    : option_(option), sessionId_(newSessionId()), eventPoll_(std::move(eventPoll)),
      socketPool_(std::make_unique<SocketPool>()),
      cookieStorage_(std::make_unique<CookieStorage>()),
      btRegistry_(std::make_unique<BtRegistry>()), dnsCache_(std::make_unique<DNSCache>()),
      authConfigFactory_(std::make_unique<AuthConfigFactory>())
{}

DownloadEngine::~DownloadEngine() = default;

// Gives 0 once no command is left. In oneshot mode it gives 1 as soon as a turn ends without a
// request to go on at once, so one call may take several turns. The halt state is then left alone,
// since the caller is expected to come back.
int DownloadEngine::run(bool oneshot)
{
  const auto noteLoopEnded = [oneshot] {
    if (!oneshot) {
      global::globalHaltRequested = HaltState::LOOP_ENDED;
    }
  };
  try {
    while (!commands_.empty() || !routineCommands_.empty()) {
      turn();
      if (oneshot && !noWait_) {
        return 1;
      }
    }
  } catch (...) {
    // The end is noted on this path too, but onEndOfRun() is skipped, so nothing is saved after an
    // exception.
    noteLoopEnded();
    throw;
  }
  noteLoopEnded();
  onEndOfRun();
  return 0;
}

void DownloadEngine::turn()
{
  // With only routine commands left there is nothing to wait for, and the turn goes ahead without
  // polling.
  if (!commands_.empty()) {
    waitData();
  }
  // Cleared after the poll has used it and before the commands run, so that a request made in this
  // turn shortens the next wait.
  noWait_ = false;
  global::wallclock().reset();
  if (statCalc_) {
    statCalc_->calculateStat(*this);
  }
  // With an interval of 1000 ms, a turn after 992 ms counts as full, since 992 + 10 reaches 1000.
  // A halt sets the interval to 0, which makes the next turn full; the default then returns, so
  // the loop does not spin.
  const bool fullTurn = lastRefresh_.elapsed() + REFRESH_SLACK >= refreshInterval_;
  if (fullTurn) {
    refreshInterval_ = DEFAULT_REFRESH_INTERVAL;
    lastRefresh_ = global::wallclock();
  }
  executeCommands(commands_, fullTurn ? Command::STATUS_ALL : Command::STATUS_ACTIVE);
  executeCommands(routineCommands_, Command::STATUS_ALL);
  actOnSignals();
}

void DownloadEngine::waitData()
{
  eventPoll_->poll(noWait_ ? 0ms : refreshInterval_);
}

// Works on a swapped-out list. What the commands add to `queue` meanwhile waits for the next pass,
// so the pass ends even if each command requeues itself. pass_ is shared by both queues, so passes
// must not nest.
void DownloadEngine::executeCommands(CommandList& queue, Command::STATUS filter)
{
  assert(pass_.empty());
  pass_.swap(queue);
  auto next = pass_.begin();
  try {
    while (next != pass_.end()) {
      // Advanced before the command runs, so that after an exception `next` points at the first
      // command not yet looked at.
      std::unique_ptr<Command>& command = *next++;
      if (command->statusMatch(filter)) {
        executeCommand(std::move(command));
      } else {
        // A command that is not due keeps its place in the loop but loses the events noted for
        // this turn.
        command->clearIOEvents();
        queue.push_back(std::move(command));
      }
    }
  } catch (...) {
    running_ = {};
    // The command that threw is gone, but the untouched rest returns to the front, ahead of those
    // already requeued, so a later run() could go on with them.
    queue.insert(queue.begin(), std::make_move_iterator(next),
                 std::make_move_iterator(pass_.end()));
    pass_.clear();
    throw;
  }
  pass_.clear();
}

void DownloadEngine::executeCommand(std::unique_ptr<Command> command)
{
  // The reference is taken first because ownership moves into running_ on the next line.
  Command& current = *command;
  running_ = {&current, std::move(command), nullptr};
  // Comes before execute(), so that a status which the command sets for itself there survives this
  // run.
  current.transitStatus();
  // Returning true destroys the command even if it asked to be requeued. Returning false without
  // such a request destroys it too, unless suspend() has moved it into a wrapper.
  if (!current.execute()) {
    current.clearIOEvents();
    if (running_.nextQueue != nullptr) {
      assert(running_.owner);
      running_.nextQueue->push_back(std::move(running_.owner));
    }
  }
  running_ = {};
}

// Runs after both passes, so the halt does not alter the groups in the middle of one. A graceful
// and a forced request are each acted on once, as acknowledging replaces the request.
void DownloadEngine::actOnSignals()
{
  if (acknowledge(HaltState::GRACEFUL_REQUESTED, HaltState::GRACEFUL)) {
    KV_LOG_NOTICE(_("Shutdown sequence commencing... Press Ctrl-C again for emergency shutdown."));
    requestHalt();
  } else if (acknowledge(HaltState::FORCE_REQUESTED, HaltState::FORCED)) {
    KV_LOG_NOTICE(_("Emergency shutdown sequence commencing..."));
    requestForceHalt();
  } else {
    return;
  }
  noWait_ = true;
}

void DownloadEngine::onEndOfRun()
{
  requestGroupMan_->removeStoppedGroup(*this);
  requestGroupMan_->closeFile();
  requestGroupMan_->save();
}

// Commands added during a pass first run in the next turn.
void DownloadEngine::addCommand(std::unique_ptr<Command> command)
{
  commands_.push_back(std::move(command));
}

void DownloadEngine::addCommand(CommandList commands)
{
  std::ranges::move(commands, std::back_inserter(commands_));
}

// When an ordinary command adds one, it still runs in this turn, because the routine pass comes
// second; when a routine command does, it waits for the next.
void DownloadEngine::addRoutineCommand(std::unique_ptr<Command> command)
{
  routineCommands_.push_back(std::move(command));
}

// Only notes the destination; executeCommand() moves the command after execute() has returned
// false. If both kinds of requeue are called, the later one counts.
void DownloadEngine::requeue([[maybe_unused]] Command& command) noexcept
{
  assert(&command == running_.command);
  running_.nextQueue = &commands_;
}

void DownloadEngine::requeueRoutine([[maybe_unused]] Command& command) noexcept
{
  assert(&command == running_.command);
  running_.nextQueue = &routineCommands_;
}

// Takes the running command away from the engine and cancels an earlier requeue, so
// executeCommand() finds no owner to queue or destroy. It can be done once per run, and requeue()
// must not follow it.
std::unique_ptr<Command> DownloadEngine::suspend([[maybe_unused]] Command& command)
{
  assert(&command == running_.owner.get());
  running_.nextQueue = nullptr;
  return std::make_unique<SuspendedCommand>(*this, std::move(running_.owner));
}

void DownloadEngine::requestHalt()
{
  // The maximum keeps a forced halt from being weakened by a later graceful one.
  haltLevel_ = std::max(haltLevel_, HaltLevel::GRACEFUL);
  refreshInterval_ = 0ms;
  requestGroupMan_->halt();
}

void DownloadEngine::requestForceHalt()
{
  haltLevel_ = HaltLevel::FORCED;
  refreshInterval_ = 0ms;
  requestGroupMan_->forceHalt();
}

// The job dispatchers leave the loop on this, which helps the routine queue to become empty and
// run() to return.
bool DownloadEngine::isWindingDown() const
{
  return isHaltRequested() || requestGroupMan_->downloadFinished();
}

// Interest is kept per socket, command and direction, so reading and writing are registered and
// withdrawn separately.
bool DownloadEngine::addSocketForReadCheck(const SocketCore& socket, Command& command)
{
  return eventPoll_->addEvents(socket.getSockfd(), command, EventPoll::EVENT_READ);
}

bool DownloadEngine::deleteSocketForReadCheck(const SocketCore& socket, Command& command)
{
  return eventPoll_->deleteEvents(socket.getSockfd(), command, EventPoll::EVENT_READ);
}

bool DownloadEngine::addSocketForWriteCheck(const SocketCore& socket, Command& command)
{
  return eventPoll_->addEvents(socket.getSockfd(), command, EventPoll::EVENT_WRITE);
}

bool DownloadEngine::deleteSocketForWriteCheck(const SocketCore& socket, Command& command)
{
  return eventPoll_->deleteEvents(socket.getSockfd(), command, EventPoll::EVENT_WRITE);
}

std::string DownloadEngine::findCachedIPAddress(const std::string& hostname, uint16_t port) const
{
  return dnsCache_->find(hostname, port);
}

void DownloadEngine::cacheIPAddress(const std::string& hostname, const std::string& ipaddr,
                                    uint16_t port)
{
  dnsCache_->put(hostname, ipaddr, port);
}

void DownloadEngine::markBadIPAddress(const std::string& hostname, const std::string& ipaddr,
                                      uint16_t port)
{
  dnsCache_->markBad(hostname, ipaddr, port);
}

void DownloadEngine::removeCachedIPAddress(const std::string& hostname, uint16_t port)
{
  dnsCache_->remove(hostname, port);
}

// Without a configured secret each token is accepted. Otherwise the validator is made on the first
// call and reused; if its HMAC cannot be created, the token is refused and the next call tries
// again.
bool DownloadEngine::validateToken(std::string_view token)
{
  if (!option_.defined(PREF_RPC_SECRET)) {
    return true;
  }
  if (!tokenValidator_) {
    auto hmac = util::security::HMAC::createRandom("sha-1");
    if (!hmac) {
      KV_LOG_ERROR("Failed to create HMAC");
      return false;
    }
    tokenValidator_ =
        std::make_unique<TokenValidator>(std::move(hmac), option_.get(PREF_RPC_SECRET));
  }
  return tokenValidator_->matches(token);
}

// Must be called before the loop runs, as halting and the end of run() use the manager without
// checking for null.
void DownloadEngine::setRequestGroupMan(std::unique_ptr<RequestGroupMan> requestGroupMan)
{
  requestGroupMan_ = std::move(requestGroupMan);
}

void DownloadEngine::setAuthConfigFactory(std::unique_ptr<AuthConfigFactory> factory)
{
  authConfigFactory_ = std::move(factory);
}

void DownloadEngine::setWebSocketSessionMan(std::unique_ptr<rpc::WebSocketSessionMan> sessionMan)
{
  webSocketSessionMan_ = std::move(sessionMan);
}

// Optional: without one, turn() skips the statistics.
void DownloadEngine::setStatCalc(std::unique_ptr<StatCalc> statCalc)
{
  statCalc_ = std::move(statCalc);
}

} // namespace korvo
