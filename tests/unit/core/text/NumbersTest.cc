/*
 * Checks the conversions between text and numbers, sizes, durations, ranges and dates. The NoThrow
 * parsers answer bad input with nullopt, while the parsers for sizes and ranges throw a message
 * that thrownBy hands back for comparison. The last test changes the process's locale and
 * therefore has to restore it.
 */
#include "core/text/numbers.h"

#include <gmock/gmock.h>

#include <clocale>
#include <cstdlib>

#include "core/bytes.h"
#include "core/time/Time.h"
#include "support/TempDir.h"
#include "support/thrown.h"

namespace korvo {
namespace {

using test::thrownBy;

TEST(Numbers, TheWholeTextMustBeANumberInRange)
{
  EXPECT_EQ(util::parseIntNoThrow("  -42 \n"), -42);
  EXPECT_EQ(util::parseIntNoThrow("0x1f", 16), 31);
  for (const char* text : {"", "42x", "4 2", "0x1f", "-", "2147483648", "-2147483649"}) {
    EXPECT_EQ(util::parseIntNoThrow(text), std::nullopt) << text;
  }
  // The view covers 12 but the character 3 follows in memory, so the parser must stop at the
  // view's length and not look for a terminator.
  EXPECT_EQ(util::parseIntNoThrow(std::string_view("123").substr(0, 2)), 12);

  EXPECT_EQ(util::parseUIntNoThrow("2147483647"), 2147483647U);
  // The unsigned parser has the same upper limit as int, 2147483647, not the full unsigned range.
  EXPECT_EQ(util::parseUIntNoThrow("2147483648"), std::nullopt);
  EXPECT_EQ(util::parseUIntNoThrow("-1"), std::nullopt);
  EXPECT_EQ(util::parseLLIntNoThrow("-9223372036854775808"), INT64_MIN);
  EXPECT_EQ(util::parseLLIntNoThrow("9223372036854775808"), std::nullopt);
  EXPECT_EQ(util::parseDoubleNoThrow(" 2e3 "), 2000.0);
  EXPECT_EQ(util::parseDoubleNoThrow("1.5s"), std::nullopt);
  EXPECT_EQ(util::parseDoubleNoThrow("1e999"), std::nullopt);
}

TEST(Numbers, FormatsCountsSizesAndDurations)
{
  EXPECT_EQ(util::itos(100, true), "100");
  EXPECT_EQ(util::itos(-100000, true), "-100,000");
  // INT64_MIN has no positive counterpart in int64_t, so negating it before formatting would
  // overflow.
  EXPECT_EQ(util::itos(INT64_MIN, true), "-9,223,372,036,854,775,808");

  // A unit takes over from about nine tenths of its size: 921 stays plain, but 922 / 1024 is just
  // over 0.9. From 10 upwards the decimal is dropped, and Gi keeps growing, as 1,000Gi shows.
  const std::pair<int64_t, const char*> sizes[] = {
      {0, "0"},         {921, "921"},       {922, "0.9Ki"},   {1536, "1.5Ki"},
      {10_KiB, "10Ki"}, {922_KiB, "0.9Mi"}, {1_MiB, "1.0Mi"}, {1000_GiB, "1,000Gi"},
  };
  for (const auto& [size, text] : sizes) {
    EXPECT_EQ(util::abbrevSize(size), text);
  }
  const std::pair<int64_t, const char*> durations[] = {
      {0, "0s"}, {59, "59s"}, {120, "2m"}, {3600, "1h"}, {3601, "1h1s"}, {7322, "2h2m2s"},
  };
  for (const auto& [seconds, text] : durations) {
    EXPECT_EQ(util::secfmt(seconds), text);
  }
}

TEST(Numbers, ReadsSizes)
{
  EXPECT_EQ(util::getRealSize("10Kxyz"), 10_KiB);
  EXPECT_EQ(util::getRealSize("1m"), 1_MiB);
  for (const std::string text : {"-1", "K", "1G"}) {
    EXPECT_EQ(thrownBy([&] { return util::getRealSize(text); }),
              "Bad or negative value detected: " + text);
  }
  // This is 2^53 times 2^20, far above the int64_t maximum of 2^63 - 1.
  EXPECT_EQ(thrownBy([] { return util::getRealSize("9007199254740992M"); }),
            "Failed to convert string into value: overflow/underflow");
}

TEST(Numbers, ReadsRangeListsThatThenWalkInOrder)
{
  // Empty items are skipped and the backward range 7-6 adds nothing. normalize puts the segments
  // in order and joins 2-4 with 1-3, so 2 and 3 come out once.
  SegList<int> segments = util::parseIntSegments("10-11,2-4,,8,1-3,5,7-6,2147483646");
  segments.normalize();
  std::vector<int> values;
  while (segments.hasNext()) {
    values.push_back(segments.next());
  }
  EXPECT_THAT(values, testing::ElementsAre(1, 2, 3, 4, 5, 8, 10, 11, 2147483646));

  for (const std::string text : {"-3", "3-"}) {
    EXPECT_EQ(thrownBy([&] { return util::parseIntSegments(text); }),
              "Incomplete range specified. " + text);
  }
  for (const std::string text : {"a-3", "2147483647", "1-2147483647"}) {
    EXPECT_EQ(thrownBy([&] { return util::parseIntSegments(text); }), "Bad range " + text);
  }
}

TEST(Numbers, ReadsPrioritizedSizes)
{
  // The later, smaller head=1K does not displace 2K. A bare tail gets 1 MiB, whereas head= with
  // nothing after it is an error.
  const auto sizes = util::parsePrioritizedSizes(" head=2K , , tail,head=1K");
  EXPECT_EQ(sizes.head, 2_KiB);
  EXPECT_EQ(sizes.tail, 1_MiB);
  EXPECT_EQ(thrownBy([] { return util::parsePrioritizedSizes("head="); }),
            "Bad or negative value detected: ");
  EXPECT_EQ(thrownBy([] { return util::parsePrioritizedSizes("Head"); }),
            "Unrecognized token Head");
}

TEST(Numbers, NumbersAndDatesIgnoreTheHostProgramsLocale)
{
  const test::TempDir dir;
  const std::string command = "localedef -i de_DE -f ISO-8859-1 '" + dir / "de_DE" + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  setenv("LOCPATH", dir.path().c_str(), 1);
  ASSERT_NE(std::setlocale(LC_ALL, "de_DE"), nullptr);
  // Proves that the comma locale is in force; without it the checks below would pass even if the
  // functions followed the locale.
  EXPECT_STREQ(std::localeconv()->decimal_point, ",");

  EXPECT_EQ(util::parseDoubleNoThrow("1.5"), 1.5);
  EXPECT_EQ(util::parseDoubleNoThrow("1,5"), std::nullopt);
  EXPECT_EQ(util::parseLeadingDouble("1.5x"), 1.5);
  EXPECT_EQ(util::formatFixed(1234.56, 1), "1234.6");
  const std::string date = "Tue, 01 Dec 1970 00:00:00 GMT";
  EXPECT_EQ(Time::parseHTTPDate(date).toHTTPDate(), date);

  std::setlocale(LC_ALL, "C");
  unsetenv("LOCPATH");
}

} // namespace
} // namespace korvo
