/*
 * Keeps the table of who waits on which socket and turns ready sockets into status changes and
 * event flags on commands. Changes go through add() and remove(), which tell the back end the
 * union of all interests in a socket, not those of one command. In the other direction poll()
 * calls the back end's wait(), which reports through dispatch(). Resolver sockets share the same
 * table, but poll() withdraws and registers them anew on each turn, because a lookup may change
 * its sockets as it runs.
 */
#include "net/poll/EventPoll.h"

#include <algorithm>

#include "core/log/log.h"
#include "net/dns/AsyncNameResolver.h"
#include "net/poll/Command.h"

namespace korvo {

namespace {

constexpr int TROUBLE = EventPoll::EVENT_ERROR | EventPoll::EVENT_HUP;

void logUnknownSocket(int socket)
{
  KV_LOG_DEBUG("Socket %d is not found in SocketEntries.", socket);
}

// `awaited` decides only whether the command wakes; the flags record all that was seen. With
// awaited = 1 (read) and events = 2 (write), 2 & (1 | 12) is 0, so the write flag is set but the
// status stays as it was.
void notifyCommand(Command& command, int awaited, int events)
{
  if ((events & (awaited | TROUBLE)) != 0) {
    command.setStatus(Command::STATUS_ACTIVE);
  }
  if ((events & EventPoll::EVENT_READ) != 0) {
    command.readEventReceived();
  }
  if ((events & EventPoll::EVENT_WRITE) != 0) {
    command.writeEventReceived();
  }
  if ((events & EventPoll::EVENT_ERROR) != 0) {
    command.errorEventReceived();
  }
  if ((events & EventPoll::EVENT_HUP) != 0) {
    command.hupEventReceived();
  }
}

void notifyResolver(AsyncNameResolver& resolver, int socket, int events)
{
  // An error or hang-up is reported in both directions, so events = 4 passes the socket as
  // readable and as writable.
  const auto socketIf = [&](int direction) {
    return (events & (direction | TROUBLE)) != 0 ? socket : AsyncNameResolver::NO_SOCKET;
  };
  resolver.process(socketIf(EventPoll::EVENT_READ), socketIf(EventPoll::EVENT_WRITE));
}

} // namespace

void EventPoll::poll(std::chrono::milliseconds timeout)
{
  wait(timeout);
  for (auto& [key, entry] : resolvers_) {
    entry.resolver->process(AsyncNameResolver::NO_SOCKET, AsyncNameResolver::NO_SOCKET);
    // A resolver may have closed a socket and opened another with the same number.
    removeResolverSockets(entry);
    addResolverSockets(entry);
    // A finished resolver wakes its command on each turn until the pair is deleted.
    if (entry.resolver->finished()) {
      entry.command->setStatus(Command::STATUS_ACTIVE);
    }
  }
}

void EventPoll::dispatch(int socket, int events)
{
  const auto found = sockets_.find(socket);
  if (found == sockets_.end()) {
    logUnknownSocket(socket);
    return;
  }
  // The loop walks the live vector, so nothing called from it may add or withdraw registrations on
  // this socket.
  for (const Event& event : found->second.registrations) {
    if (event.resolver == nullptr) {
      notifyCommand(*event.command, event.events, events);
    } else {
      notifyResolver(*event.resolver, socket, events);
      event.command->setStatus(Command::STATUS_ACTIVE);
    }
  }
}

bool EventPoll::addEvents(int socket, Command& command, EventType events)
{
  return add(socket, {&command, nullptr, events});
}

bool EventPoll::deleteEvents(int socket, Command& command, EventType events)
{
  return remove(socket, {&command, nullptr, events});
}

bool EventPoll::addNameResolver(const std::shared_ptr<AsyncNameResolver>& resolver,
                                Command& command)
{
  // The stored shared pointer keeps the resolver alive while sockets_ holds raw pointers to it.
  const auto [entry, isNew] = resolvers_.try_emplace(
      {resolver.get(), &command}, AsyncNameResolverEntry{resolver, &command, {}});
  if (isNew) {
    addResolverSockets(entry->second);
  }
  return isNew;
}

bool EventPoll::deleteNameResolver(const std::shared_ptr<AsyncNameResolver>& resolver,
                                   Command& command)
{
  auto entry = resolvers_.extract({resolver.get(), &command});
  if (entry) {
    removeResolverSockets(entry.mapped());
  }
  return !entry.empty();
}

bool EventPoll::add(int socket, const Event& event)
{
  const auto [found, isNew] = sockets_.try_emplace(socket);
  SocketEntry& entry = found->second;
  entry.add(event);
  return watch(socket, entry.getEvents(), isNew);
}

bool EventPoll::remove(int socket, const Event& event)
{
  const auto found = sockets_.find(socket);
  if (found == sockets_.end()) {
    logUnknownSocket(socket);
    return false;
  }
  const int before = found->second.getEvents();
  found->second.remove(event);
  // If one command awaits 1 and another 3, the union is 3. It stays 3 when the first withdraws, so
  // no system call is made; if the second drops write instead, the union falls to 1 and is
  // narrowed.
  if (const int remaining = found->second.getEvents(); remaining != 0) {
    return remaining == before || narrow(socket, remaining);
  }
  sockets_.erase(found);
  return unwatch(socket);
}

void EventPoll::addResolverSockets(AsyncNameResolverEntry& entry)
{
  for (const auto& [socket, read, write] : entry.resolver->getsock()) {
    entry.sockets.push_back(socket);
    add(socket,
        {entry.command, entry.resolver.get(), (read ? EVENT_READ : 0) | (write ? EVENT_WRITE : 0)});
  }
}

void EventPoll::removeResolverSockets(AsyncNameResolverEntry& entry)
{
  for (const int socket : entry.sockets) {
    remove(socket, {entry.command, entry.resolver.get(), EVENT_READ | EVENT_WRITE});
  }
  entry.sockets.clear();
}

// A command's own interest and that of each of its resolvers are separate registrations, so
// withdrawing one leaves the others in force.
std::vector<EventPoll::Event>::iterator EventPoll::SocketEntry::find(const Event& event)
{
  return std::ranges::find_if(registrations, [&](const Event& other) {
    return other.command == event.command && other.resolver == event.resolver;
  });
}

void EventPoll::SocketEntry::add(const Event& event)
{
  if (const auto found = find(event); found != registrations.end()) {
    found->events |= event.events;
  } else {
    registrations.push_back(event);
  }
}

void EventPoll::SocketEntry::remove(const Event& event)
{
  if (const auto found = find(event); found != registrations.end()) {
    found->events &= ~event.events;
    if (found->events == 0) {
      registrations.erase(found);
    }
  }
}

int EventPoll::SocketEntry::getEvents() const noexcept
{
  int events = 0;
  for (const Event& event : registrations) {
    events |= event.events;
  }
  return events;
}

} // namespace korvo
