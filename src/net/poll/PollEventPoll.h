/*
 * Declares the back end of EventPoll that waits with poll(), for which narrowing and watching are
 * the same overwrite of a record.
 */
#pragma once

#include <poll.h>

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "net/poll/EventPoll.h"

namespace korvo {

class PollEventPoll final : public EventPoll {
private:
  void wait(std::chrono::milliseconds timeout) override;
  bool watch(int socket, int events, bool isNew) override;
  bool narrow(int socket, int events) override { return watch(socket, events, false); }
  bool unwatch(int socket) override;

  /// One record for each socket, without gaps.
  std::vector<pollfd> records_;
  // Indexes into records_; both change together.
  std::unordered_map<int, size_t> recordOfSocket_;
};

} // namespace korvo
