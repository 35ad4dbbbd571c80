#pragma once

#include <cstdint>

#include "core/time/Timer.h"

namespace korvo {

/// Notices a peer that sends keep-alives, or changes its mind about choking us, more than once in
/// five seconds. A change that answers a change of our own interest is not held against it.
class FloodingStat {
public:
  void restart() noexcept { windowStart_ = global::wallclock(); }

  void onInterestChanged(bool interested) noexcept { ++(interested ? dueUnchokes_ : dueChokes_); }
  void onKeepAlive() noexcept { ++keepAlives_; }
  void onChokingChanged(bool choking) noexcept
  {
    if (uint64_t& due = choking ? dueChokes_ : dueUnchokes_; due > 0) {
      --due;
    } else {
      ++chokeChanges_;
    }
  }

  /// Judges the current window once it is over, and starts the next.
  [[nodiscard]] bool detectFlooding() noexcept
  {
    if (windowStart_.elapsed() < WINDOW) {
      return false;
    }
    const bool flooded = chokeChanges_ > 1 || keepAlives_ > 1;
    chokeChanges_ = keepAlives_ = 0;
    restart();
    return flooded;
  }

private:
  static constexpr std::chrono::seconds WINDOW{5};

  Timer windowStart_ = global::wallclock();
  uint64_t chokeChanges_ = 0;
  uint64_t keepAlives_ = 0;
  uint64_t dueUnchokes_ = 0;
  uint64_t dueChokes_ = 0;
};

} // namespace korvo
