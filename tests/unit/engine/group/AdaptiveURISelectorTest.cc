#include "engine/group/AdaptiveURISelector.h"

#include "options/prefs.h"
#include "storage/uri/ServerStatMan.h"
#include "support/EngineTest.h"

namespace korvo::test {
namespace {

using namespace std::chrono_literals;

class AdaptiveURISelectorTest : public EngineTest {
protected:
  void know(const std::string& host, int speed, int64_t hoursAgo = 0)
  {
    auto stat = std::make_shared<ServerStat>(host, "http");
    stat->setSingleConnectionAvgSpeed(speed);
    stat->setLastUpdated(Time(Time().getTimeFromEpoch() - hoursAgo * 3600));
    stats->add(std::move(stat));
  }

  std::shared_ptr<ServerStatMan> stats = std::make_shared<ServerStatMan>();
  RequestGroup& group = addDownload(1_MiB, 2_MiB);
  FileEntry& file = *group.getDownloadContext()->getFirstFileEntry();
  AdaptiveURISelector selector{stats, group};
};

TEST_F(AdaptiveURISelectorTest, TestsMirrorsWithThePlannedConnectionsAndThenTakesTheBest)
{
  know("stale", 1, 25);
  know("staler", 1, 99);
  know("slow", 700);
  know("best", 1000);
  file.setUris({"http://slow", "http://stale", "http://staler", "http://best", "http://new"});
  for (const std::string host : {"new", "stale", "best", "slow"}) {
    EXPECT_EQ(selector.select(file, {}), "http://" + host);
  }
}

TEST_F(AdaptiveURISelectorTest, RetriesTimedOutMirrorsWhileTheTimeOutIsShort)
{
  group.setTimeout(29s);
  for (const char* expected : {"http://late", ""}) {
    file.addURIResult("http://late", error_code::TIME_OUT);
    EXPECT_EQ(selector.select(file, {}), expected);
    EXPECT_EQ(group.getTimeout(), 58s);
  }
}

TEST_F(AdaptiveURISelectorTest, LowersASpeedLimitThatNoMirrorIsKnownToMeet)
{
  option->put(PREF_LOWEST_SPEED_LIMIT, "5000");
  know("near", 8000);
  know("fast", 20'000);
  EXPECT_EQ(selector.adjustLowestSpeedLimit({"http://new"}), 4096);
  EXPECT_EQ(selector.adjustLowestSpeedLimit({"http://near"}), 2000);
  EXPECT_EQ(selector.adjustLowestSpeedLimit({"http://fast"}), std::nullopt);
}

} // namespace
} // namespace korvo::test
