#pragma once

#include <sys/select.h>

#include <set>

#include "net/poll/EventPoll.h"

namespace korvo {

/// Sees only readability and writability, and only on descriptors below FD_SETSIZE.
class SelectEventPoll final : public EventPoll {
private:
  void wait(std::chrono::milliseconds timeout) override;
  bool watch(int socket, int events, bool isNew) override;
  bool narrow(int socket, int events) override { return watch(socket, events, false); }
  bool unwatch(int socket) override;

  void updateFdSet(int socket, int events) noexcept;

  fd_set readSet_{};
  fd_set writeSet_{};
  /// The descriptors in either set.
  std::set<int> watched_;
};

} // namespace korvo
