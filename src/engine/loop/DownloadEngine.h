#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/cuid.h"
#include "core/time/Timer.h"
#include "engine/jobs/SequentialPicker.h"
#include "engine/loop/CUIDCounter.h"
#include "net/poll/Command.h"

namespace korvo {

class AuthConfigFactory;
class BtRegistry;
class CheckIntegrityEntry;
class CookieStorage;
class DNSCache;
class EventPoll;
class FileAllocationEntry;
class Option;
class RequestGroupMan;
class SocketCore;
class SocketPool;
class StatCalc;
class TokenValidator;

namespace rpc {
class WebSocketSessionMan;
}

using CommandList = std::vector<std::unique_ptr<Command>>;
using FileAllocationMan = SequentialPicker<FileAllocationEntry>;
using CheckIntegrityMan = SequentialPicker<CheckIntegrityEntry>;

/// The event loop of a session, and the owner of what its downloads share.
///
/// One turn: wait in the event poll, sample the loop clock, run the commands that have an event
/// (all of them about once a second: a "full turn"), run every routine command, act on signals.
///
/// A command's execute() ends in one of three ways:
///
///   return true;                                 finished: the engine destroys it
///   engine.requeue(*this); return false;         run again (or requeueRoutine)
///   auto held = engine.suspend(*this); ...       parked until `held` is queued
///   return false;
///
/// The engine owns a command for as long as its execute() runs, whichever it chooses.
class DownloadEngine {
public:
  static constexpr std::chrono::milliseconds DEFAULT_REFRESH_INTERVAL{1000};

  /// `option` is the session's global scope and must outlive the engine.
  DownloadEngine(std::unique_ptr<EventPoll> eventPoll, Option& option);
  ~DownloadEngine();
  DownloadEngine(const DownloadEngine&) = delete;
  DownloadEngine& operator=(const DownloadEngine&) = delete;

  /// Turns until both queues are empty, then returns 0. With `oneshot`, returns 1 after the first
  /// turn that asks for no immediate successor. An exception from a command passes through.
  int run(bool oneshot = false);

  // Commands

  void addCommand(std::unique_ptr<Command> command);
  void addCommand(CommandList commands);
  /// Routine commands run in every turn, whatever their status.
  void addRoutineCommand(std::unique_ptr<Command> command);

  /// From inside `command`'s execute(), which then returns false: queues it again.
  void requeue(Command& command) noexcept;
  void requeueRoutine(Command& command) noexcept;

  /// From inside `command`'s execute(), which then returns false: takes it off the queues.
  /// Queueing the returned stand-in resumes it, and destroying the stand-in destroys it (but not
  /// before its execute() has returned). The stand-in must not outlive the engine.
  [[nodiscard]] std::unique_ptr<Command> suspend(Command& command);

  [[nodiscard]] cuid_t newCUID() noexcept { return cuidCounter_.newID(); }

  /// True: the next turn does not wait for events.
  void setNoWait(bool noWait) noexcept { noWait_ = noWait; }
  /// Has a queued command, or one about to be queued, run in the next turn, and that turn at once.
  void wake(Command& command) noexcept
  {
    command.setStatus(Command::STATUS_REALTIME_ONCE);
    setNoWait(true);
  }

  /// Zero makes the next turn an immediate, full one; every full turn restores the default.
  void setRefreshInterval(std::chrono::milliseconds interval) noexcept
  {
    refreshInterval_ = interval;
  }

  // Halting

  void requestHalt();
  void requestForceHalt();
  /// True after either kind of request.
  [[nodiscard]] bool isHaltRequested() const noexcept { return haltLevel_ >= HaltLevel::GRACEFUL; }
  [[nodiscard]] bool isForceHaltRequested() const noexcept
  {
    return haltLevel_ == HaltLevel::FORCED;
  }
  /// True once a halt was requested or no download is left: session-wide commands end on it.
  [[nodiscard]] bool isWindingDown() const;

  // Event poll. A command withdraws what it registered before it is destroyed.

  bool addSocketForReadCheck(const SocketCore& socket, Command& command);
  bool deleteSocketForReadCheck(const SocketCore& socket, Command& command);
  bool addSocketForWriteCheck(const SocketCore& socket, Command& command);
  bool deleteSocketForWriteCheck(const SocketCore& socket, Command& command);
  [[nodiscard]] EventPoll& getEventPoll() const noexcept { return *eventPoll_; }

  // Address cache

  /// The first address still marked good, or "".
  [[nodiscard]] std::string findCachedIPAddress(const std::string& hostname, uint16_t port) const;
  void cacheIPAddress(const std::string& hostname, const std::string& ipaddr, uint16_t port);
  void markBadIPAddress(const std::string& hostname, const std::string& ipaddr, uint16_t port);
  void removeCachedIPAddress(const std::string& hostname, uint16_t port);
  [[nodiscard]] DNSCache& getDNSCache() const noexcept { return *dnsCache_; }

  // Shared services

  /// Whether `token` is the remote-control secret; always true when none is configured.
  [[nodiscard]] bool validateToken(std::string_view token);
  /// 20 random bytes.
  [[nodiscard]] const std::string& getSessionId() const noexcept { return sessionId_; }

  [[nodiscard]] Option& getOption() const noexcept { return option_; }
  [[nodiscard]] SocketPool& getSocketPool() const noexcept { return *socketPool_; }
  [[nodiscard]] CookieStorage& getCookieStorage() const noexcept { return *cookieStorage_; }
  [[nodiscard]] BtRegistry& getBtRegistry() const noexcept { return *btRegistry_; }
  [[nodiscard]] FileAllocationMan& getFileAllocationMan() noexcept { return fileAllocationMan_; }
  [[nodiscard]] CheckIntegrityMan& getCheckIntegrityMan() noexcept { return checkIntegrityMan_; }

  /// Must be set before the first turn.
  void setRequestGroupMan(std::unique_ptr<RequestGroupMan> requestGroupMan);
  [[nodiscard]] RequestGroupMan& getRequestGroupMan() const noexcept { return *requestGroupMan_; }

  /// Replaces the initial factory, which knows no .netrc.
  void setAuthConfigFactory(std::unique_ptr<AuthConfigFactory> factory);
  [[nodiscard]] AuthConfigFactory& getAuthConfigFactory() const noexcept
  {
    return *authConfigFactory_;
  }

  void setWebSocketSessionMan(std::unique_ptr<rpc::WebSocketSessionMan> sessionMan);
  /// Null unless remote control is on.
  [[nodiscard]] rpc::WebSocketSessionMan* getWebSocketSessionMan() const noexcept
  {
    return webSocketSessionMan_.get();
  }

  void setStatCalc(std::unique_ptr<StatCalc> statCalc);

private:
  enum class HaltLevel { NONE, GRACEFUL, FORCED };
  class SuspendedCommand;

  void turn();
  void waitData();
  void executeCommands(CommandList& queue, Command::STATUS filter);
  void executeCommand(std::unique_ptr<Command> command);
  void actOnSignals();
  void onEndOfRun();

  // The order is the point: commands and jobs die while the downloads, the registry and the event
  // poll that they refer to still exist.
  Option& option_;
  std::string sessionId_;
  std::unique_ptr<EventPoll> eventPoll_;
  std::unique_ptr<StatCalc> statCalc_;
  HaltLevel haltLevel_ = HaltLevel::NONE;
  std::unique_ptr<SocketPool> socketPool_;
  bool noWait_ = true;
  std::chrono::milliseconds refreshInterval_ = DEFAULT_REFRESH_INTERVAL;
  Timer lastRefresh_ = Timer::zero();
  std::unique_ptr<CookieStorage> cookieStorage_;
  std::unique_ptr<BtRegistry> btRegistry_;
  CUIDCounter cuidCounter_;
  std::unique_ptr<DNSCache> dnsCache_;
  std::unique_ptr<AuthConfigFactory> authConfigFactory_;
  std::unique_ptr<rpc::WebSocketSessionMan> webSocketSessionMan_;
  std::unique_ptr<RequestGroupMan> requestGroupMan_;
  /// The command inside execute(), its owner unless it is suspended, and the queue it asked for.
  struct {
    Command* command = nullptr;
    std::unique_ptr<Command> owner;
    CommandList* nextQueue = nullptr;
  } running_;
  FileAllocationMan fileAllocationMan_;
  CheckIntegrityMan checkIntegrityMan_;
  CommandList routineCommands_;
  CommandList commands_;
  /// The commands of the pass under way; a member so that a turn allocates nothing.
  CommandList pass_;
  std::unique_ptr<TokenValidator> tokenValidator_;
};

} // namespace korvo
