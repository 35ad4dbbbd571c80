/*
 * Tests how a file hands out its URIs as requests and takes them back. A selector picks from the
 * remaining URIs, a request is in flight until it is pooled or removed, and statistics and in-use
 * hosts steer the choice of a faster source. Time is moved by advancing the global clock, which
 * the fixture resets afterwards. The last test covers how a Request resolves redirects.
 */
#include "storage/model/FileEntry.h"

#include <gtest/gtest.h>

#include "storage/model/file_list.h"
#include "storage/stat/PeerStat.h"
#include "storage/uri/FeedbackURISelector.h"
#include "storage/uri/InorderURISelector.h"
#include "storage/uri/Request.h"
#include "storage/uri/ServerStatMan.h"
#include "support/LogCapture.h"

namespace korvo {
namespace {

using namespace std::chrono_literals;

class FileEntryTest : public testing::Test {
protected:
  ~FileEntryTest() override { global::wallclock().reset(); }

  std::shared_ptr<Request> next(bool reuse = false) { return file.getRequest(selector, reuse, {}); }

  void know(const std::string& host, int speed, ServerStat::STATUS status = ServerStat::OK)
  {
    auto stat = std::make_shared<ServerStat>(host, "http");
    stat->setDownloadSpeed(speed);
    stat->setStatus(status);
    stats->add(std::move(stat));
  }

  FileEntry file{"", 1, 0, {"http://a/1", "http://a/2", "http://b/", "http://c/"}};
  InorderURISelector selector;
  std::shared_ptr<ServerStatMan> stats = std::make_shared<ServerStatMan>();
};

TEST_F(FileEntryTest, KeepsTheLimitPerHostAndReusesOnlyUrisThatDidNotFail)
{
  EXPECT_EQ(next()->getUri(), "http://a/1");
  const auto b = next();
  const auto c = next();
  EXPECT_EQ(file.getRemainingUris(), UriList{"http://a/2"});
  file.removeRequest(b);
  file.addURIResult(b->getUri(), error_code::TIME_OUT);
  file.removeRequest(c);
  // The remaining URI is on the busy host a. With reuse allowed, b is barred by its recorded
  // time-out and a/1 by being in flight, which leaves c.
  EXPECT_EQ(next(), nullptr);
  EXPECT_EQ(next(true)->getUri(), "http://c/");

  file.putBackRequest();
  EXPECT_EQ(file.getRemainingUris(), (UriList{"http://c/", "http://a/1", "http://a/2"}));
}

TEST_F(FileEntryTest, ASleepingRequestIsNotOvertakenByANewOneForItsUri)
{
  file.setUris({"http://a/", "http://a/"});
  file.setMaxConnectionPerServer(2);
  const auto sleeper = next();
  // A copy, so advancing it leaves the global clock alone and the request stays asleep for an
  // hour.
  Timer later = global::wallclock();
  later.advance(1h);
  sleeper->setWakeTime(later);
  file.poolRequest(sleeper);

  // The second connection is allowed and a URI is left, yet the sleeper itself comes back, so its
  // wait is not bypassed.
  EXPECT_EQ(next(), sleeper);
  EXPECT_EQ(file.countInFlightRequest(), 1U);
  EXPECT_EQ(file.getRemainingUris(), UriList{"http://a/"});

  EXPECT_TRUE(file.removeUri("http://a/"));
  // Its URI has been removed meanwhile, so the request is dropped instead of pooled.
  file.poolRequest(sleeper);
  EXPECT_EQ(file.countPooledRequest(), 0U);
}

TEST_F(FileEntryTest, TurnsToAFasterSourceAtMostEveryTenSeconds)
{
  const auto slow = next();
  const auto fast = next();
  slow->initPeerStat()->downloadStart();
  fast->initPeerStat()->downloadStart();
  fast->getPeerStat()->updateDownload(1'000'000);
  global::wallclock().advance(9s);
  file.poolRequest(fast);
  // Nine seconds are too few, the tenth is enough. Finding a source starts the interval anew,
  // which is why the known speed of c does not help at first.
  EXPECT_EQ(file.findFasterRequest(*slow), nullptr);
  global::wallclock().advance(1s);
  EXPECT_EQ(file.findFasterRequest(*slow), fast);

  know("c", 50'000);
  EXPECT_EQ(file.findFasterRequest(*slow, {}, *stats), nullptr);
  global::wallclock().advance(10s);
  // Host c is already in use here, so its speed does not count.
  EXPECT_EQ(file.findFasterRequest(*slow, {{1, "c"}}, *stats), nullptr);
  EXPECT_EQ(file.findFasterRequest(*slow, {}, *stats)->getUri(), "http://c/");
}

TEST_F(FileEntryTest, FeedbackPrefersFastThenUnusedThenLeastUsedHosts)
{
  know("broken", 90'000, ServerStat::ERROR);
  know("slow", 20'480);
  know("fast", 20'481);
  know("fastest", 30'000);
  know("busy", 90'000);
  // The best choices stand last, so list order cannot produce the result. 20,480 is not yet fast,
  // 20,481 is. `busy` has the highest speed but five users, and `broken` comes after it because of
  // its error status, despite having one user.
  file.setUris({"http://broken", "http://busy", "http://rare", "http://new", "http://slow",
                "http://fast", "http://fastest"});
  FeedbackURISelector feedback(stats);
  for (const std::string host : {"fastest", "fast", "new", "slow", "rare", "busy", "broken"}) {
    // Each choice is taken out of the file's URIs, so the loop drains them and the call after it
    // finds nothing.
    EXPECT_EQ(feedback.select(file, {{1, "broken"}, {1, "rare"}, {5, "busy"}}), "http://" + host);
  }
  EXPECT_EQ(feedback.select(file, {}), "");
}

TEST_F(FileEntryTest, LetsNeitherLineBreaksNorPasswordsOut)
{
  EXPECT_EQ(FileEntry("", 1, 0, {"http://h/a\r\nb"}).getUris(), UriList{"http://h/a%0D%0Ab"});

  const test::LogCapture log;
  file.setUris({"http://me:secret@h/x@y#z"});
  FeedbackURISelector feedback(stats);
  // The referer "*" stands for the request's own URI, here without user, password and fragment.
  // The @ in the path must not be mistaken for the end of the user part.
  const auto request = file.getRequest(feedback, true, {}, "*");
  EXPECT_EQ(request->getReferer(), "http://h/x@y");
  // The request goes through pooling, removal and reuse so that log messages from these steps are
  // searched for the password too.
  file.poolRequest(request);
  file.removeRequest(next());
  file.reuseUri({});
  std::string shown;
  writeFilePath(shown, file, false);
  EXPECT_EQ(shown, "http://me:********@h/x@y#z");
  EXPECT_EQ(log.text().find("secret"), std::string::npos);
}

TEST(Request, FollowsRedirectsAndStartsOverFromItsFirstUri)
{
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"c#f", "https://h/a/c"},
      {"//other/x", "https://other/x"},
      {"ftp://[::1]/x", "ftp://[::1]/x"},
      {"/go?to=http://x/", "https://h/go?to=http://x/"},
  };
  Request request;
  ASSERT_TRUE(request.setUri("https://h/a/b#top"));
  for (const auto& [location, expected] : cases) {
    EXPECT_TRUE(request.redirectUri(location));
    EXPECT_EQ(request.getCurrentUri(), expected);
    request.resetUri();
  }
  EXPECT_FALSE(request.redirectUri(""));
  // Four accepted redirects and the refused empty one; resetUri() does not set the count back.
  EXPECT_EQ(request.getRedirectCount(), 5);
}

} // namespace
} // namespace korvo
