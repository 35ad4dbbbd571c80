/*
 * Measures speed over a sliding window of slots, and keeps a separate total and start time for the
 * long-term average. update() adds to the newest slot, and the window queries first drop the slots
 * that are too old. windowLength_ must equal the sum of the bytes in slots_, so whatever changes
 * one has to change the other.
 */
#include "storage/stat/SpeedCalc.h"

#include <algorithm>

#include "core/arithmetic.h"

namespace korvo {

namespace {

using namespace std::chrono_literals;

constexpr auto SLOT_LENGTH = 1s;
constexpr auto WINDOW_LENGTH = 10s;
constexpr auto MIN_AVERAGE_PERIOD = 5ms;

int64_t speedOf(int64_t bytes, std::chrono::nanoseconds period)
{
  // Multiplies before dividing to keep precision: 3000 bytes in 1500 ms give 3000000 / 1500 =
  // 2000. A period under 1 ms counts as 1 ms, which rules out division by zero.
  return saturatingMul<int64_t>(bytes, 1000) / std::max<int64_t>(period / 1ms, 1);
}

} // namespace

void SpeedCalc::reset()
{
  slots_.clear();
  start_ = global::wallclock();
  accumulatedLength_ = windowLength_ = maxSpeed_ = 0;
}

void SpeedCalc::removeStaleSlots(const Timer& now)
{
  auto slot = slots_.begin();
  for (; slot != slots_.end() && slot->start.difference(now) > WINDOW_LENGTH; ++slot) {
    windowLength_ -= slot->bytes;
  }
  slots_.erase(slots_.begin(), slot);
}

void SpeedCalc::update(size_t bytes)
{
  const Timer& now = global::wallclock();
  if (slots_.empty() || slots_.back().start.difference(now) >= SLOT_LENGTH) {
    removeStaleSlots(now);
    slots_.push_back({now, 0});
  }
  const auto count = static_cast<int64_t>(bytes);
  slots_.back().bytes += count;
  windowLength_ += count;
  accumulatedLength_ += count;
}

int64_t SpeedCalc::calculateSpeed()
{
  removeStaleSlots(global::wallclock());
  // Divides by the age of the oldest slot, not by the full window, so a transfer that began two
  // seconds ago is not diluted over ten.
  const int64_t speed = slots_.empty() ? 0 : speedOf(windowLength_, slots_.front().start.elapsed());
  maxSpeed_ = std::max(maxSpeed_, speed);
  return speed;
}

int64_t SpeedCalc::calculateNewestSpeed(std::chrono::seconds period)
{
  removeStaleSlots(global::wallclock());
  int64_t bytes = 0;
  std::chrono::nanoseconds age{};
  for (auto slot = slots_.rbegin(); slot != slots_.rend() && slot->start.elapsed() <= period;
       ++slot) {
    bytes += slot->bytes;
    age = slot->start.elapsed();
  }
  // With no slot recent enough, both values are still 0 and the result is 0.
  return speedOf(bytes, age);
}

int64_t SpeedCalc::calculateAvgSpeed() const
{
  const auto period = start_.elapsed();
  return period < MIN_AVERAGE_PERIOD ? 0 : speedOf(accumulatedLength_, period);
}

} // namespace korvo
