#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace korvo {

/// A mutex that is granted in the order of asking. With a plain one, a thread that locks again at
/// once can shut the others out for ever.
class FairMutex {
public:
  void lock()
  {
    std::unique_lock guard(mutex_);
    const uint64_t ticket = nextTicket_++;
    turn_.wait(guard, [&] { return nowServing_ == ticket; });
  }

  void unlock()
  {
    const std::lock_guard guard(mutex_);
    ++nowServing_;
    turn_.notify_all();
  }

private:
  std::mutex mutex_;
  std::condition_variable turn_;
  uint64_t nextTicket_ = 0;
  uint64_t nowServing_ = 0;
};

} // namespace korvo
