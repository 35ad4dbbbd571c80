/*
 * Waits with poll() on a dense array of records, and keeps a map from each socket to its index so
 * that changes need no search.
 */
#include "net/poll/PollEventPoll.h"

#include <cerrno>

#include "core/arithmetic.h"
#include "core/io/retry.h"
#include "core/log/log.h"
#include "core/text/strings.h"
#include "net/poll/native_events.h"

namespace korvo {

void PollEventPoll::wait(std::chrono::milliseconds timeout)
{
  const int count = retryOnEintr([&] {
    return ::poll(records_.data(), records_.size(), saturatingCast<int>(timeout.count()));
  });
  if (count == -1) {
    KV_LOG_INFO("poll error: %s", util::safeStrerror(errno).c_str());
    return;
  }
  for (const pollfd& record : records_) {
    if (record.revents != 0) {
      dispatch(record.fd, fromNativeEvents(record.revents));
    }
  }
}

bool PollEventPoll::watch(int socket, int events, bool isNew)
{
  if (isNew) {
    recordOfSocket_[socket] = records_.size();
    records_.emplace_back();
  }
  records_[recordOfSocket_[socket]] = {socket, static_cast<short>(toNativeEvents(events)), 0};
  return true;
}

bool PollEventPoll::unwatch(int socket)
{
  const size_t gap = recordOfSocket_[socket];
  // The last record fills the gap: with sockets 5, 6, 7 at 0, 1, 2, removing 5 puts 7 at index 0.
  // Removing the last record itself also works, because its map entry is erased only after being
  // rewritten.
  records_[gap] = records_.back();
  recordOfSocket_[records_[gap].fd] = gap;
  records_.pop_back();
  recordOfSocket_.erase(socket);
  return true;
}

} // namespace korvo
