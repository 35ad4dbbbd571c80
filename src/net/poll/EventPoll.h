#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

namespace korvo {

class AsyncNameResolver;
class Command;

/// Wakes commands when their sockets are ready, and drives their name lookups. This class keeps who
/// waits for what; a subclass waits by one of the system's means.
///
/// A command must withdraw its registrations before it is destroyed. Failures are logged and
/// reported by the results, never thrown.
class EventPoll {
public:
  /// Bits. Errors and hang-ups reach every command on a socket, whatever it asked for.
  enum EventType { EVENT_READ = 1, EVENT_WRITE = 2, EVENT_ERROR = 4, EVENT_HUP = 8 };

  EventPoll() = default;
  virtual ~EventPoll() = default;
  EventPoll(const EventPoll&) = delete;
  EventPoll& operator=(const EventPoll&) = delete;

  /// Waits once, for at most `timeout`. Every command on a ready socket gets its event flags set,
  /// and becomes active when it asked for one of the events.
  void poll(std::chrono::milliseconds timeout);

  /// Adds `events` to those that the command already awaits on the socket.
  bool addEvents(int socket, Command& command, EventType events);
  /// Withdraws only `events`. False when nobody waits on the socket.
  bool deleteEvents(int socket, Command& command, EventType events);

  /// Watches the resolver's sockets, whichever they are at the time, on behalf of the command.
  /// False when the pair is already registered.
  bool addNameResolver(const std::shared_ptr<AsyncNameResolver>& resolver, Command& command);
  /// False when the pair is not registered.
  bool deleteNameResolver(const std::shared_ptr<AsyncNameResolver>& resolver, Command& command);

protected:
  /// Hands the EventType bits that wait() found on a socket to those who wait on it.
  void dispatch(int socket, int events);

private:
  /// One command's interest in a socket: its own, or that of one of its resolvers.
  struct Event {
    Command* command;
    AsyncNameResolver* resolver;
    int events;
  };

  struct SocketEntry {
    std::vector<Event> registrations;

    std::vector<Event>::iterator find(const Event& event);
    void add(const Event& event);
    void remove(const Event& event);
    [[nodiscard]] int getEvents() const noexcept;
  };

  struct AsyncNameResolverEntry {
    std::shared_ptr<AsyncNameResolver> resolver;
    Command* command;
    std::vector<int> sockets;
  };

  // The back end. `events` is all that anybody awaits on the socket.
  virtual void wait(std::chrono::milliseconds timeout) = 0;
  virtual bool watch(int socket, int events, bool isNew) = 0;
  virtual bool narrow(int socket, int events) = 0;
  virtual bool unwatch(int socket) = 0;

  bool add(int socket, const Event& event);
  bool remove(int socket, const Event& event);
  void addResolverSockets(AsyncNameResolverEntry& entry);
  void removeResolverSockets(AsyncNameResolverEntry& entry);

  std::unordered_map<int, SocketEntry> sockets_;
  std::map<std::pair<AsyncNameResolver*, Command*>, AsyncNameResolverEntry> resolvers_;
};

} // namespace korvo
