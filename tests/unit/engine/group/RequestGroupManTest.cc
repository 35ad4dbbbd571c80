#include <gmock/gmock.h>

#include "engine/group/Dependency.h"
#include "engine/group/DownloadResult.h"
#include "engine/group/QueueTest.h"
#include "engine/group/control.h"
#include "storage/uri/InorderURISelector.h"
#include "storage/uri/ServerStat.h"
#include "support/metainfo.h"

namespace korvo::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testing::Pair;

using RequestGroupManTest = QueueTest;

struct Gate final : Dependency {
  bool resolve() override { return open; }
  bool open = false;
};

TEST_F(RequestGroupManTest, StartsUpToTheLimitAndStepsOverWhatCannotStart)
{
  const auto gate = std::make_shared<Gate>();
  const Group paused = enqueue("paused"), blocked = enqueue("blocked");
  const Group first = enqueue("first"), second = enqueue("second"), last = enqueue("last");
  paused->setPauseRequested(true);
  blocked->dependsOn(gate);
  queue.setKeepRunning(true);
  queue.setMaxConcurrentDownloads(2);

  fill();
  EXPECT_THAT(contentOf(queue.getRequestGroups()), ElementsAre(first, second));
  EXPECT_THAT(contentOf(queue.getReservedGroups()), ElementsAre(paused, blocked, last));

  gate->open = true;
  queue.setMaxConcurrentDownloads(3);
  fill();
  EXPECT_THAT(contentOf(queue.getReservedGroups()), ElementsAre(paused, last));
}

TEST_F(RequestGroupManTest, ADownloadThatCannotStartEndsWithItsErrorAndTheNextOneStarts)
{
  dir.write("taken", "mine");
  const Group refused = enqueue("taken", 100, {{"auto-file-renaming", "false"}});
  const Group huge = enqueue("huge", int64_t{1} << 60);
  const Group next = enqueue("next");
  fill();
  fill();
  EXPECT_EQ(queue.findDownloadResult(refused->getGID())->result, error_code::FILE_ALREADY_EXISTS);
  EXPECT_THAT(queue.findDownloadResult(huge->getGID())->resultMessage,
              testing::StartsWith("Too large file size."));
  EXPECT_THAT(contentOf(queue.getRequestGroups()), ElementsAre(next));
  EXPECT_EQ(readFile(dir / "taken"), "mine");
}

TEST_F(RequestGroupManTest, APausedDownloadRunsToItsEndInASessionThatDoesNotKeepRunning)
{
  dir.write("whole", "mine");
  const Group group = enqueue("whole", 4, {{"continue", "true"}});
  ASSERT_TRUE(pauseRequestGroup(*group, true, false));
  fill();
  fill();
  EXPECT_THAT(events, ElementsAre(EVENT_ON_DOWNLOAD_START, EVENT_ON_DOWNLOAD_COMPLETE));
  EXPECT_TRUE(queue.downloadFinished());
}

TEST_F(RequestGroupManTest, ABadDeferredEntryLosesNeitherPausedDownloadsNorLaterEntries)
{
  const Group paused = enqueue("paused");
  paused->setPauseRequested(true);
  queue.setKeepRunning(true);
  queue.setUriListParser(openUriListParser(
      dir.write("input", "http://h/a\n split=x\nhttp://h/b\n gid=000000000000000b\nhttp://h/c\n")));
  fill();
  EXPECT_EQ(queue.getRequestGroups().front()->getGID(), 0xb);
  EXPECT_THAT(contentOf(queue.getReservedGroups()), ElementsAre(paused));
}

TEST_F(RequestGroupManTest, AListenerFindsEveryDownloadInOneListAndMayRearrangeThem)
{
  const Group ended = activate("ended", 10), pausing = activate("pausing", 10);
  const Group skipped = enqueue("skipped"), first = enqueue("first"), second = enqueue("second");
  Group urgent;
  pauseRequestGroup(*pausing, false, false);
  skipped->setPauseRequested(true);
  queue.setKeepRunning(true);
  queue.setMaxConcurrentDownloads(3);

  listener = [&](DownloadEvent event, const RequestGroup& group) {
    const kv_gid_t gid = group.getGID();
    EXPECT_EQ(queue.getRequestGroups().get(gid) != nullptr, event == EVENT_ON_DOWNLOAD_START);
    EXPECT_EQ(queue.getReservedGroups().get(gid) != nullptr, event == EVENT_ON_DOWNLOAD_PAUSE);
    EXPECT_EQ(queue.findDownloadResult(gid) != nullptr, event == EVENT_ON_DOWNLOAD_ERROR);
    if (event == EVENT_ON_DOWNLOAD_PAUSE) {
      EXPECT_TRUE(queue.removeReservedGroup(gid));
    } else if (&group == first.get()) {
      EXPECT_TRUE(queue.removeReservedGroup(skipped->getGID()));
      urgent = enqueue("urgent");
      queue.changeReservedGroupPosition(urgent->getGID(), 0, OFFSET_MODE_SET);
    }
  };
  fill();
  EXPECT_THAT(contentOf(queue.getRequestGroups()), ElementsAre(first, urgent, second));
  EXPECT_THAT(contentOf(queue.getReservedGroups()), IsEmpty());
  EXPECT_EQ(events.size(), 5);
}

TEST_F(RequestGroupManTest, ARestartGoesOnWhenAPendingOptionFails)
{
  const Group group = create({dir.write("t.torrent", torrentFile())}).front();
  group->setState(RequestGroup::STATE_ACTIVE);
  queue.addRequestGroup(group);
  Option pending;
  pending.put(PREF_REFERER, "r");
  changeOptionOfActive(*group, Option(), pending, engine);
  group->getPendingOption()->put(PREF_INDEX_OUT, "9=x\n");

  queue.removeStoppedGroup(engine);
  EXPECT_THAT(contentOf(queue.getReservedGroups()), ElementsAre(group));
  EXPECT_FALSE(group->isPauseRequested() || group->isHaltRequested());
  EXPECT_THAT(events, IsEmpty());
}

TEST_F(RequestGroupManTest, PausesOnlyWhatIsNotStoppingAlready)
{
  const Group group = enqueue("file");
  EXPECT_TRUE(pauseRequestGroup(*group, false, false));
  EXPECT_FALSE(pauseRequestGroup(*group, false, false));
  EXPECT_TRUE(pauseRequestGroup(*group, false, true));
  EXPECT_FALSE(pauseRequestGroup(*group, false, true));

  const Group removed = enqueue("removed");
  removed->setHaltRequested(true, RequestGroup::HALT_REASON_REMOVE);
  EXPECT_FALSE(pauseRequestGroup(*removed, false, true));
}

TEST_F(RequestGroupManTest, TheOptimisedLimitFollowsTheSpeedAndIsAtLeastOne)
{
  const auto limitWith = [&](const char* coefficients) {
    changeGlobalOption(optionWith({{"optimize-concurrent-downloads", coefficients}}), engine);
    return queue.optimizeConcurrentDownloads();
  };
  queue.setMaxConcurrentDownloads(20);
  EXPECT_EQ(limitWith("7:25"), 7);
  EXPECT_EQ(limitWith("0.5:25"), 1);
  EXPECT_EQ(limitWith("-3:25"), 1);

  // However fast this is, the reference speed is the overall limit: 10 Mbit/s.
  queue.getNetStat().updateDownload(8_GiB);
  queue.setMaxOverallDownloadSpeedLimit(1'250'000);
  EXPECT_EQ(limitWith("2:10"), 12);
  EXPECT_EQ(limitWith("5:25"), 20);
  EXPECT_EQ(limitWith("5:-25"), 1);
}

TEST_F(RequestGroupManTest, EvictedFailuresStillCountAndAreKeptForTheSessionFile)
{
  queue.setMaxDownloadResult(1);
  for (const auto code : {error_code::FINISHED, error_code::RESOURCE_NOT_FOUND,
                          error_code::IN_PROGRESS, error_code::REMOVED}) {
    const auto result = create({"http://h/"})[0]->createDownloadResult();
    result->result = code;
    queue.addDownloadResult(result);
  }
  EXPECT_EQ(queue.getNumStoppedTotal(), 4);
  EXPECT_EQ(queue.getDownloadResults().front()->result, error_code::REMOVED);
  EXPECT_EQ(queue.getUnfinishedDownloadResults().size(), 2);
  EXPECT_EQ(queue.getDownloadStat().error, 2);
  EXPECT_EQ(queue.getDownloadStat().lastErrorResult, error_code::IN_PROGRESS);
}

TEST_F(RequestGroupManTest, UsedHostsComeLeastBusyAndFastestFirst)
{
  InorderURISelector selector;
  for (const char* uri : {"http://a/1", "http://a/2", "http://b/", "http://c/", "http://d/"}) {
    const Group group = create({uri}).front();
    ASSERT_TRUE(group->getDownloadContext()->getFirstFileEntry()->getRequest(selector, false, {}));
    queue.addRequestGroup(group);
  }
  queue.getOrCreateServerStat("d", "http")->updateDownloadSpeed(2000);
  queue.getOrCreateServerStat("c", "http")->updateDownloadSpeed(9000);
  queue.findServerStat("c", "http")->setError();
  EXPECT_THAT(queue.getUsedHosts(),
              ElementsAre(Pair(1, "d"), Pair(1, "b"), Pair(1, "c"), Pair(2, "a")));
}

} // namespace
} // namespace korvo::test
