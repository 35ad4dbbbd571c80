#pragma once

#include <algorithm>
#include <chrono>

namespace korvo {

/// A point on the monotonic clock, for time-outs, intervals and speeds.
class Timer {
public:
  using Clock = std::chrono::steady_clock;

  /// A fresh reading of the clock. Most code copies global::wallclock() instead.
  Timer() noexcept { reset(); }
  explicit constexpr Timer(Clock::time_point time) noexcept : time_(time) {}

  /// A timer that was never started. It counts as at least a day old.
  [[nodiscard]] static constexpr Timer zero() noexcept { return Timer(Clock::time_point()); }
  [[nodiscard]] constexpr bool isZero() const noexcept { return *this == zero(); }

  /// Sets this to a fresh reading of the clock.
  void reset() noexcept { time_ = Clock::now() + ZERO_AGE; }

  /// Moves this by `amount`, which may be negative.
  constexpr void advance(std::chrono::nanoseconds amount) noexcept { time_ += amount; }

  /// `other` minus this, or 0 when `other` is earlier.
  [[nodiscard]] constexpr std::chrono::nanoseconds difference(const Timer& other) const noexcept
  {
    return std::max(other.time_, time_) - time_;
  }

  /// The time from this to global::wallclock(); never negative.
  [[nodiscard]] std::chrono::nanoseconds elapsed() const noexcept;

  [[nodiscard]] constexpr Clock::time_point getTime() const noexcept { return time_; }

  friend constexpr auto operator<=>(const Timer&, const Timer&) = default;

private:
  static constexpr std::chrono::hours ZERO_AGE{24};

  Clock::time_point time_;
};

namespace global {

/// The loop's "now". The engine resets it once a turn, so all commands of a turn agree on it.
inline Timer& wallclock() noexcept
{
  static Timer now;
  return now;
}

} // namespace global

inline std::chrono::nanoseconds Timer::elapsed() const noexcept
{
  return difference(global::wallclock());
}

} // namespace korvo
