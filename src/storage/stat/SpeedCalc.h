#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/time/Timer.h"

namespace korvo {

/// Turns byte counts into speeds (bytes per second), measured against the loop's clock.
class SpeedCalc {
public:
  void update(size_t bytes);
  void reset();

  /// Over the last ten seconds. Raises the maximum speed.
  int64_t calculateSpeed();
  /// Over the last `period`, up to ten seconds.
  int64_t calculateNewestSpeed(std::chrono::seconds period);
  /// Since construction or reset().
  [[nodiscard]] int64_t calculateAvgSpeed() const;

  [[nodiscard]] int64_t getMaxSpeed() const noexcept { return maxSpeed_; }
  [[nodiscard]] int64_t getAccumulatedLength() const noexcept { return accumulatedLength_; }

private:
  /// The bytes of one second.
  struct Slot {
    Timer start;
    int64_t bytes = 0;
  };

  void removeStaleSlots(const Timer& now);

  std::vector<Slot> slots_; ///< Oldest first; about eleven at most.
  Timer start_;
  int64_t accumulatedLength_ = 0;
  int64_t windowLength_ = 0;
  int64_t maxSpeed_ = 0;
};

} // namespace korvo
