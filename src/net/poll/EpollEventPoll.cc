/*
 * Waits on sockets through an epoll instance that follows the table kept by EventPoll. The base
 * class calls watch(), narrow() and unwatch() as registrations change, and these reach the kernel
 * through control(). wait() translates what epoll reports and passes it to dispatch(), with the
 * descriptor stored in each record as the link between the two.
 */
#include "net/poll/EpollEventPoll.h"

#include <cerrno>
#include <span>

#include "core/arithmetic.h"
#include "core/io/retry.h"
#include "core/log/log.h"
#include "core/text/strings.h"
#include "net/poll/native_events.h"

namespace korvo {

namespace {

void logFailedDeletion(int error)
{
  KV_LOG_DEBUG("Failed to delete socket event:%s", util::safeStrerror(error).c_str());
}

} // namespace

EpollEventPoll::EpollEventPoll() : epoll_(epoll_create1(EPOLL_CLOEXEC)) {}

EpollEventPoll::~EpollEventPoll()
{
  // The number is read before close() so that the log line can still name it.
  if (const int fd = epoll_.get(); good() && !epoll_.close()) {
    KV_LOG_ERROR("Error occurred while closing epoll file descriptor %d: %s", fd,
                 util::safeStrerror(errno).c_str());
  }
}

void EpollEventPoll::wait(std::chrono::milliseconds timeout)
{
  const int count = retryOnEintr([&] {
    return epoll_wait(epoll_.get(), ready_.data(), MAX_EVENTS_PER_WAIT,
                      saturatingCast<int>(timeout.count()));
  });
  if (count == -1) {
    KV_LOG_INFO("epoll_wait error: %s", util::safeStrerror(errno).c_str());
    return;
  }
  // At most MAX_EVENTS_PER_WAIT records arrive at once; as epoll is level-triggered here, sockets
  // left out are reported by a later wait.
  for (const epoll_event& record : std::span(ready_).first(static_cast<size_t>(count))) {
    dispatch(record.data.fd, fromNativeEvents(static_cast<int>(record.events)));
  }
}

bool EpollEventPoll::watch(int socket, int events, bool isNew)
{
  // The kernel forgets a descriptor when it is closed, even if the number has been reused since.
  if ((!isNew && control(EPOLL_CTL_MOD, socket, events)) ||
      control(EPOLL_CTL_ADD, socket, events)) {
    return true;
  }
  KV_LOG_DEBUG("Failed to add socket event %d:%s", socket, util::safeStrerror(errno).c_str());
  return false;
}

bool EpollEventPoll::narrow(int socket, int events)
{
  if (control(EPOLL_CTL_MOD, socket, events)) {
    return true;
  }
  // Kept because the first log call may change errno before the second message is built.
  const int error = errno;
  KV_LOG_DEBUG("Failed to delete socket event, but may be ignored:%s",
               util::safeStrerror(error).c_str());
  logFailedDeletion(error);
  return false;
}

bool EpollEventPoll::unwatch(int socket)
{
  if (control(EPOLL_CTL_DEL, socket, 0)) {
    return true;
  }
  logFailedDeletion(errno);
  return false;
}

bool EpollEventPoll::control(int operation, int socket, int events) noexcept
{
  epoll_event record{};
  record.events = static_cast<uint32_t>(toNativeEvents(events));
  // wait() reads this number back to find the socket.
  record.data.fd = socket;
  return epoll_ctl(epoll_.get(), operation, socket, &record) == 0;
}

} // namespace korvo
