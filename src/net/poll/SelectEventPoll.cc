/*
 * Waits with select() on two descriptor sets that watch() and unwatch() keep up to date. Since
 * select() overwrites the sets it is given, wait() works on copies and then tests each watched
 * socket against them. Only read and write bits reach dispatch().
 */
#include "net/poll/SelectEventPoll.h"

#include <cerrno>

#include "core/io/retry.h"
#include "core/log/log.h"
#include "core/text/strings.h"

namespace korvo {

namespace {

// FD_SET and FD_CLR on a number outside this range would touch memory beyond the set.
bool fitsFdSet(int socket)
{
  return 0 <= socket && socket < FD_SETSIZE;
}

void assign(fd_set& set, int socket, bool member)
{
  if (member) {
    FD_SET(socket, &set);
  } else {
    FD_CLR(socket, &set);
  }
}

} // namespace

void SelectEventPoll::wait(std::chrono::milliseconds timeout)
{
  const int fdmax = watched_.empty() ? 0 : *watched_.rbegin();
  fd_set readable;
  fd_set writable;
  const int count = retryOnEintr([&] {
    // Rebuilt on each retry, since an interrupted call may have changed them. A timeout of 1500 ms
    // becomes 1 s and 500000 us.
    readable = readSet_;
    writable = writeSet_;
    timeval limit{timeout.count() / 1000, timeout.count() % 1000 * 1000};
    return select(fdmax + 1, &readable, &writable, nullptr, &limit);
  });
  if (count == -1) {
    KV_LOG_INFO("select error: %s, fdmax: %d", util::safeStrerror(errno).c_str(), fdmax);
  }
  if (count <= 0) {
    return;
  }
  for (const int socket : watched_) {
    const int events = (FD_ISSET(socket, &readable) ? EVENT_READ : 0) |
                       (FD_ISSET(socket, &writable) ? EVENT_WRITE : 0);
    if (events != 0) {
      dispatch(socket, events);
    }
  }
}

bool SelectEventPoll::watch(int socket, int events, bool /*isNew*/)
{
  if (fitsFdSet(socket)) {
    watched_.insert(socket);
    updateFdSet(socket, events);
  } else {
    KV_LOG_WARN("Detected file descriptor >= FD_SETSIZE or < 0. Download may slow down or fail.");
  }
  return true;
}

bool SelectEventPoll::unwatch(int socket)
{
  // A socket that watch() turned down is not in watched_ and must not reach FD_CLR.
  if (watched_.erase(socket) != 0) {
    updateFdSet(socket, 0);
  }
  return true;
}

void SelectEventPoll::updateFdSet(int socket, int events) noexcept
{
  assign(readSet_, socket, (events & EVENT_READ) != 0);
  assign(writeSet_, socket, (events & EVENT_WRITE) != 0);
}

} // namespace korvo
