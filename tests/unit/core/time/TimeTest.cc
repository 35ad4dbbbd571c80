/*
 * Checks HTTP date parsing and formatting, and differences between wall-clock Time and Timer
 * values. In both classes a.difference(b) means b minus a, but Time may go negative where Timer
 * stops at zero.
 */
#include "core/time/Time.h"

#include <gtest/gtest.h>

#include "core/time/Timer.h"

namespace korvo {
namespace {

using namespace std::chrono_literals;

TEST(Time, ReadsEveryFormOfHttpDate)
{
  for (const char* text : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sun, 06 Nov 1994 08:49:37 +0000",
                           "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                           "Sun, 06-Nov-1994 08:49:37 GMT"}) {
    // All five spellings name the same instant. Text left over after the date makes the result
    // bad.
    EXPECT_EQ(Time::parseHTTPDate(text), Time(784111777)) << text;
    EXPECT_TRUE(Time::parseHTTPDate(text + std::string(" X")).bad()) << text;
  }
  EXPECT_TRUE(Time::parseHTTPDate("").bad());
}

TEST(Time, FarDatesStayExactAndTheirDifferencesSaturate)
{
  const Time far = Time::parseHTTPDate("Fri, 31 Dec 9999 23:59:59 GMT");
  EXPECT_EQ(far.getTimeFromEpoch(), 253402300799);
  EXPECT_EQ(far.toHTTPDate(), "Fri, 31 Dec 9999 23:59:59 GMT");
  EXPECT_EQ(far.difference(Time(253402300798)), -1s);
  // Nanoseconds in 64 bits reach about 292 years, so a gap of some 8000 years is held at the
  // maximum and does not wrap.
  EXPECT_EQ(Time(0).difference(far), std::chrono::nanoseconds::max());
  EXPECT_EQ(Time(INT64_MAX).difference(Time(INT64_MIN)), std::chrono::nanoseconds::min());
  EXPECT_EQ(Time(INT64_MAX).toHTTPDate(), "");
}

TEST(Timer, NeverRunsBackwardsAndIsADayOldUntilStarted)
{
  const Timer start;
  Timer later = start;
  later.advance(5s);
  EXPECT_EQ(start.difference(later), 5s);
  EXPECT_EQ(later.difference(start), 0s);
  EXPECT_GE(Timer::zero().difference(start), 24h);
}

} // namespace
} // namespace korvo
