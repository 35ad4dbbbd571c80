/*
 * Follows cookies from the Set-Cookie text and its dates, through the jar that selects and evicts
 * them, to the tab-separated file that keeps them. Times are passed in as plain seconds, so
 * expiry, age order and eviction depend on the arguments and not on a clock. Cookies are compared
 * as text, which makes their order part of what is checked.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/io/File.h"
#include "http/cookie/CookieStorage.h"
#include "http/cookie/cookie_files.h"
#include "http/cookie/cookie_helper.h"
#include "support/TempDir.h"

namespace korvo {
namespace {

constexpr int64_t NOW = 1000;

// A lookup also marks the cookies it finds as used at `now`, so calling this helper can change
// which ones are evicted later.
std::string sent(CookieStorage& jar, std::string_view host, std::string_view path = "/",
                 bool secure = false, int64_t now = NOW)
{
  std::string text;
  for (const Cookie* cookie : jar.criteriaFind(host, path, now, secure)) {
    text += cookie->toString() + ';';
  }
  return text;
}

TEST(CookieDate, AcceptsTheFormsOfRfc6265)
{
  // A two-digit 21 gives 2021, but 70 gives 1970. The year 1900 was no leap year, so its 29
  // February is refused, as are years before 1601, hour 24 and a date without a time.
  const std::pair<std::string_view, std::optional<int64_t>> cases[] = {
      {"Wed, 09 Jun 2021 10:18:14 GMT", 1623233894},
      {"Wednesday, 09-Jun-21 10:18:14 GMT", 1623233894},
      {"Wed JUNE 9 10:18:14 2021", 1623233894},
      {"1 Jan 70 0:0:1", 1},
      {"29 Feb 2000 00:00:00", 951782400},
      {"29 Feb 1900 00:00:00", {}},
      {"31 Jun 2021 00:00:00", {}},
      {"1 Jan 1600 00:00:00", {}},
      {"1 Jan 2021 24:00:00", {}},
      {"1 Jan 2021", {}},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(cookie::parseDate(text), expected) << text;
  }
}

TEST(SetCookie, GivesTheCookieOrNone)
{
  // The expected line holds domain, subdomain flag, path, secure flag, expiry, name and value; an
  // empty one means refused. Max-Age beats Expires, so 1000 + 5 gives 1005, and a sum too big for
  // int64_t stops at its maximum. The later, relative path=p cancels /p and brings back the
  // default /dir/.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"a=b", "x.y.z\tFALSE\t/dir/\tFALSE\t0\ta\tb"},
      {R"( a = "b"c" ; SECURE; path=/p; Domain=..y.z)", ".y.z\tTRUE\t/p\tTRUE\t0\ta\tb\"c"},
      {"a=; path=/p; path=p", "x.y.z\tFALSE\t/dir/\tFALSE\t0\ta\t"},
      {"a=b; max-age=5; expires=1 Jan 70 0:0:1", "x.y.z\tFALSE\t/dir/\tFALSE\t1005\ta\tb"},
      {"a=b; max-age=9223372036854775807", "x.y.z\tFALSE\t/dir/\tFALSE\t9223372036854775807\ta\tb"},
      {"a", ""},
      {"=b", ""},
      {";a=b", ""},
      {"a=b; max-age=-", ""},
      {"a=b; max-age=+1", ""},
      {"a=b; expires=", ""},
      {"a=b; domain=..", ""},
      {"a=b; domain=w.z", ""},
      {"a=b; domain=.z.x.y.z", ""},
  };
  for (const auto& [value, line] : cases) {
    const auto parsed = cookie::parse(value, "X.y.Z", "/dir/", NOW);
    EXPECT_EQ(parsed ? parsed->toNsCookieFormat() : "", line) << value;
  }
  // A domain must match at a dot, so y.z does not cover xy.z, and a numeric address has no parent
  // domain.
  EXPECT_FALSE(cookie::parse("a=b; domain=y.z", "xy.z", "/", NOW));
  EXPECT_FALSE(cookie::parse("a=b; domain=0.0.1", "127.0.0.1", "/", NOW));
}

TEST(CookieStorage, SendsWhatMatchesDeeperPathsAndOlderCookiesFirst)
{
  CookieStorage jar;
  jar.parseAndStore("old=0", "x.y.z", "/", 1);
  jar.parseAndStore("domain=1; domain=y.z", "y.z", "/", 2);
  jar.parseAndStore("host=1", "y.z", "/", 3);
  jar.parseAndStore("deep=1; path=/a", "x.y.z", "/", 4);
  jar.parseAndStore("tls=1; secure", "x.y.z", "/", 5);
  jar.parseAndStore("expired=1; max-age=10", "x.y.z", "/", 6);
  // Replacing old=0 keeps its creation time of 1, which is why old=1 is still sent before
  // domain=1, created at 2.
  jar.parseAndStore("old=1", "x.y.z", "/", 7);

  EXPECT_EQ(sent(jar, "x.y.z", "/a/b", true), "deep=1;old=1;domain=1;tls=1;");
  EXPECT_EQ(sent(jar, "X.Y.z", "/ab"), "old=1;domain=1;");
  EXPECT_EQ(sent(jar, "y.z"), "domain=1;host=1;");
  EXPECT_EQ(sent(jar, "z"), "");

  // Max-Age 0 removes the stored cookie, and the result is false because nothing was stored.
  EXPECT_FALSE(jar.parseAndStore("host=; max-age=0", "y.z", "/", NOW));
  EXPECT_EQ(sent(jar, "y.z"), "domain=1;");
}

TEST(CookieStorage, AFullDomainDropsExpiredThenLeastRecentlyUsedCookies)
{
  CookieStorage jar;
  jar.parseAndStore("unused=1; path=/other", "h", "/", 1);
  jar.parseAndStore("expiring=1; max-age=500", "h", "/", 2);
  // These fill the domain up to 50 cookies. Storing first=1 at 1000 then drops expiring=1, which
  // ran out at 2 + 500 = 502, and so spares the older unused=1.
  for (int i = 0; i < 48; ++i) {
    jar.parseAndStore("c" + std::to_string(i) + "=1", "h", "/", 3);
  }
  EXPECT_TRUE(jar.parseAndStore("first=1", "h", "/", NOW));
  // Looking at time 0 keeps this check from making unused=1 seem recently used.
  EXPECT_THAT(sent(jar, "h", "/other", false, 0), testing::HasSubstr("unused"));
  // Marks the cookies for "/" as used at 1000. The path /other does not match, so unused=1 is the
  // next to go.
  sent(jar, "h");
  EXPECT_TRUE(jar.parseAndStore("second=1", "h", "/", NOW));
  EXPECT_THAT(sent(jar, "h", "/other"), testing::Not(testing::HasSubstr("unused")));
  EXPECT_EQ(jar.size(), 50U);
}

TEST(CookieStorage, EvictsTheLeastRecentlyUsedTenthOfItsDomains)
{
  CookieStorage jar;
  const auto host = [](int i) { return "www.h" + std::to_string(i) + ".org"; };
  for (int i = 0; i < 2000; ++i) {
    jar.parseAndStore("a=b", host(i), "/", i);
  }
  // Host 0 is now recently used, so the 200 domains dropped to admit new.org are hosts 1 to 200,
  // which leaves 2000 - 200 + 1 = 1801 cookies.
  sent(jar, host(0), "/", false, 3000);
  jar.parseAndStore("a=b", "new.org", "/", 3001);
  EXPECT_EQ(jar.size(), 1801U);
  EXPECT_EQ(sent(jar, host(0)), "a=b;");
  EXPECT_EQ(sent(jar, host(200)), "");
  EXPECT_EQ(sent(jar, host(201)), "a=b;");
}

TEST(CookieStorage, SavesAPrivateFileThatLoadsAgain)
{
  const test::TempDir dir;
  const std::string path = dir.write("cookies", "readable by all");
  // A leftover file of this name must neither stop the save nor pass its mode on to the result.
  dir.write("cookies__temp", "left behind, and readable by all");
  CookieStorage jar;
  jar.parseAndStore("a=1; domain=y.z; max-age=50", "y.z", "/", NOW);
  jar.parseAndStore("b=; secure", "x.y.z", "/p/", NOW);
  ASSERT_TRUE(jar.saveNsFormat(path));
  EXPECT_EQ(File(path).mode() & ACCESSPERMS, 0600U);
  EXPECT_FALSE(jar.saveNsFormat(dir / "missing/cookies"));

  CookieStorage loaded;
  ASSERT_TRUE(loaded.load(path, NOW));
  EXPECT_EQ(sent(loaded, "x.y.z", "/p/f", true), "b=;a=1;");
  // a=1 ran out at 1000 + 50, while b has no expiry and was saved all the same.
  EXPECT_EQ(sent(loaded, "x.y.z", "/p/f", true, NOW + 51), "b=;");
}

TEST(CookieStorage, ReportsFilesThatCannotBeRead)
{
  const test::TempDir dir;
  CookieStorage jar;
  EXPECT_FALSE(jar.load(dir / "missing", NOW));
  EXPECT_FALSE(jar.load(dir.path(), NOW));
  // The explicit length keeps the NUL inside the text, which would otherwise end the string early.
  EXPECT_FALSE(jar.load(dir.write("db", std::string("SQLite format 3\0 and no more", 28)), NOW));
}

TEST(NsCookieParser, SkipsBadLinesAndClampsHugeExpiries)
{
  const test::TempDir dir;
  // Huge expiries stop at the int64_t limits and 12.9 is cut to 12. A numeric address loses its
  // leading dot and its subdomain flag, and a missing value becomes empty. Expired cookies are
  // still returned: "past" and "last" both lie before NOW.
  const std::string path = dir.write("cookies", "#h\tFALSE\t/\tFALSE\t0\tcomment\t1\n\n"
                                                "..\tFALSE\t/\tFALSE\t0\tdots\t1\n"
                                                "h\tFALSE\t\tFALSE\t0\tno-path\t1\n"
                                                "h\tFALSE\t/\tFALSE\tsoon\tword\t1\n"
                                                "h\tFALSE\t/\tFALSE\tnan\tnan\t1\n"
                                                "h\tFALSE\t/\tFALSE\t1e300\thuge\t1\r\n"
                                                "h\tFALSE\t/\tFALSE\t-1e300\tpast\t1\n"
                                                ".10.0.0.1\tTRUE\t/\tTRUE\t12.9\tlast");
  std::vector<std::string> lines;
  for (const Cookie& cookie : NsCookieParser::parse(path, NOW)) {
    lines.push_back(cookie.toNsCookieFormat());
  }
  EXPECT_THAT(lines, testing::ElementsAre("h\tFALSE\t/\tFALSE\t9223372036854775807\thuge\t1",
                                          "h\tFALSE\t/\tFALSE\t-9223372036854775808\tpast\t1",
                                          "10.0.0.1\tFALSE\t/\tTRUE\t12\tlast\t"));
}

} // namespace
} // namespace korvo
