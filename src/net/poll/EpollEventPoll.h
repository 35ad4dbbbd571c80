/*
 * Declares the epoll back end of EventPoll, whose owner checks good() after construction because a
 * failed epoll_create1 is not reported otherwise.
 */
#pragma once

#include <sys/epoll.h>

#include <array>

#include "core/io/UniqueFd.h"
#include "net/poll/EventPoll.h"

namespace korvo {

class EpollEventPoll final : public EventPoll {
public:
  EpollEventPoll();
  ~EpollEventPoll() override;

  /// False when the system gave no epoll instance.
  [[nodiscard]] bool good() const noexcept { return static_cast<bool>(epoll_); }

private:
  static constexpr int MAX_EVENTS_PER_WAIT = 1024;

  void wait(std::chrono::milliseconds timeout) override;
  bool watch(int socket, int events, bool isNew) override;
  bool narrow(int socket, int events) override;
  bool unwatch(int socket) override;

  bool control(int operation, int socket, int events) noexcept;

  UniqueFd epoll_;
  // Filled by wait() and read only up to the count that epoll_wait returned.
  std::array<epoll_event, MAX_EVENTS_PER_WAIT> ready_{};
};

} // namespace korvo
