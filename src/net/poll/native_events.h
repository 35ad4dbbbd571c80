/*
 * Translates event bits between EventPoll and the system through one table that serves both
 * directions and both the poll and epoll back ends.
 */
#pragma once

#include <poll.h>
#include <sys/epoll.h>

#include <utility>

#include "net/poll/EventPoll.h"

// Between EventPoll::EventType bits and those of poll and epoll, which are the same on Linux.

namespace korvo {

// Lets the one table, written with poll's names, serve epoll as well.
static_assert(POLLIN == EPOLLIN && POLLOUT == EPOLLOUT && POLLERR == EPOLLERR &&
              POLLHUP == EPOLLHUP);

inline constexpr std::pair<int, int> NATIVE_EVENTS[] = {
    {EventPoll::EVENT_READ, POLLIN},
    {EventPoll::EVENT_WRITE, POLLOUT},
    {EventPoll::EVENT_ERROR, POLLERR},
    {EventPoll::EVENT_HUP, POLLHUP},
};

[[nodiscard]] constexpr int toNativeEvents(int events) noexcept
{
  int translated = 0;
  for (const auto& [own, native] : NATIVE_EVENTS) {
    translated |= (events & own) != 0 ? native : 0;
  }
  return translated;
}

// Bits without a table entry are dropped: POLLIN | POLLPRI gives EVENT_READ alone.
[[nodiscard]] constexpr int fromNativeEvents(int events) noexcept
{
  int translated = 0;
  for (const auto& [own, native] : NATIVE_EVENTS) {
    translated |= (events & native) != 0 ? own : 0;
  }
  return translated;
}

} // namespace korvo
