/*
 * Tests transfer speeds by moving the shared wall clock by hand. The totals exceed 32 bits, and
 * the clock is reset at the end for later tests.
 */
#include "storage/stat/SpeedCalc.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

using namespace std::chrono_literals;

TEST(SpeedCalc, MeasuresOverASlidingWindowInSixtyFourBits)
{
  SpeedCalc calc;
  calc.reset();
  calc.update(40'000'000'000);
  EXPECT_EQ(calc.calculateAvgSpeed(), 0);
  global::wallclock().advance(8s);
  calc.update(2000);
  global::wallclock().advance(2s);
  EXPECT_EQ(calc.calculateSpeed(), 4'000'000'200);
  // The 2000 bytes are spread over the 2 seconds since they came, not over 5.
  EXPECT_EQ(calc.calculateNewestSpeed(5s), 1000);
  EXPECT_EQ(calc.calculateNewestSpeed(1s), 0);
  global::wallclock().advance(1ns);
  EXPECT_EQ(calc.calculateSpeed(), 1000);
  EXPECT_EQ(calc.getMaxSpeed(), 4'000'000'200);
  EXPECT_EQ(calc.calculateAvgSpeed(), 4'000'000'200);
  global::wallclock().reset();
}

} // namespace
} // namespace korvo
