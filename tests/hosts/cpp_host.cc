// Runs in an empty folder. KORVO_TEST_URL names a server that has "small", and "big" under both /
// and the throttled /slow/; KORVO_TEST_FILES a folder with "two.torrent" and "two.meta4".

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <korvo/korvo.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

namespace korvo {
namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::Key;
using testing::Not;
using testing::Pair;

constexpr const char* MAGNET = "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"
                               "&dn=name&tr=http%3A%2F%2F127.0.0.1%3A1%2Fannounce";

// An unset variable counts as empty, since a null pointer must not be joined to a string.
std::string fromEnvironment(const char* variable, const std::string& suffix)
{
  const char* value = std::getenv(variable);
  return (value != nullptr ? value : "") + suffix;
}

std::string url(const std::string& name)
{
  return fromEnvironment("KORVO_TEST_URL", name);
}

// Gives each test an initialized library and room for one session. The events of a session from
// open() are recorded in `events` and then passed to `react`, if a test has set it.
class Host : public testing::Test {
protected:
  using Handle = std::unique_ptr<DownloadHandle, decltype(&deleteDownloadHandle)>;

  void SetUp() override { ASSERT_EQ(libraryInit(), 0); }

  // Closes a session that the test left open, for example after a failed assertion, before the
  // library goes down. The session's callback points to this object, so it must not outlive it.
  void TearDown() override
  {
    if (session != nullptr) {
      close();
    }
    libraryDeinit();
  }

  void open(const KeyVals& options = {}, bool keepRunning = false)
  {
    session = sessionNew(options, {keepRunning, false, onEvent, this});
    ASSERT_NE(session, nullptr);
  }

  // Clears the member before closing, so that TearDown does not close the same session again.
  int close() { return sessionFinal(std::exchange(session, nullptr)); }

  // Uses EXPECT because ASSERT cannot leave a function that returns a value. If the call fails,
  // the caller goes on with gid 0.
  kv_gid_t add(const std::string& uri, const KeyVals& options = {}, int position = -1)
  {
    kv_gid_t gid = 0;
    EXPECT_EQ(addUri(session, &gid, {uri}, options, position), 0);
    return gid;
  }

  // The caller owns the handle and the deleter releases it. It is null for a download that the
  // session no longer knows, so a test that expects this compares it before using it.
  Handle handle(kv_gid_t gid) { return {getDownloadHandle(session, gid), deleteDownloadHandle}; }

  // Takes one turn at a time and demands that the session stays alive, so a session that ends
  // early cannot cause an endless loop. A failed assertion leaves just this function; the test
  // itself goes on.
  void runUntil(const std::function<bool()>& condition)
  {
    while (!condition()) {
      ASSERT_EQ(run(session, RUN_ONCE), 1);
    }
  }

  void runUntilUnderWay(kv_gid_t gid)
  {
    runUntil([&] { return handle(gid)->getCompletedLength() > 0; });
  }

  void runUntilStatus(kv_gid_t gid, DownloadStatus status)
  {
    runUntil([&] { return handle(gid)->getStatus() == status; });
  }

  Session* session = nullptr;
  std::vector<int> events;
  std::function<void(DownloadEvent, kv_gid_t)> react;

private:
  // Static, because the library takes a plain function; open() passes the fixture as the user data
  // that is cast back here. The event is stored before `react` runs, so a reaction already finds
  // it in `events`.
  static int onEvent(Session*, DownloadEvent event, kv_gid_t gid, void* userData)
  {
    auto& host = *static_cast<Host*>(userData);
    host.events.push_back(event);
    if (host.react) {
      host.react(event, gid);
    }
    return 0;
  }
};

TEST_F(Host, PausesAndResumesInMidTransfer)
{
  // With keepRunning the turns go on returning 1 while the only download is paused or complete, as
  // runUntil requires.
  open({}, true);
  const kv_gid_t gid = add(url("slow/big"));
  runUntilUnderWay(gid);
  EXPECT_THAT(getActiveDownload(session), ElementsAre(gid));
  EXPECT_EQ(handle(gid)->getConnections(), 1);
  EXPECT_EQ(unpauseDownload(session, gid), -1);

  ASSERT_EQ(pauseDownload(session, gid), 0);
  runUntilStatus(gid, DOWNLOAD_PAUSED);
  ASSERT_EQ(unpauseDownload(session, gid), 0);
  runUntilStatus(gid, DOWNLOAD_COMPLETE);
  // The numbers follow the test: started, paused, started again, complete.
  EXPECT_THAT(events, ElementsAre(1, 2, 1, 4));

  const FileData file = handle(gid)->getFile(1);
  EXPECT_EQ(file.completedLength, static_cast<int64_t>(std::filesystem::file_size("big")));
  EXPECT_EQ(file.completedLength, handle(gid)->getTotalLength());
  EXPECT_EQ(getGlobalStat(session).numStopped, 1);

  // A session with keepRunning does not end by itself, so without this call the next run() would
  // not return.
  EXPECT_EQ(shutdown(session), 0);
  EXPECT_EQ(run(session, RUN_DEFAULT), 0);
  EXPECT_EQ(close(), 0);
}

TEST_F(Host, CallbackAddsADownload)
{
  open();
  const kv_gid_t first = add(url("small"));
  react = [&](DownloadEvent event, kv_gid_t gid) {
    if (event == EVENT_ON_DOWNLOAD_COMPLETE && gid == first) {
      EXPECT_EQ(handle(gid)->getStatus(), DOWNLOAD_COMPLETE);
      // Adds to the session from inside its own run(). That same call must then serve the new
      // download as well, which the second pair of events proves.
      add(url("big"));
    }
  };
  EXPECT_EQ(run(session, RUN_DEFAULT), 0);
  EXPECT_THAT(events, ElementsAre(1, 4, 1, 4));
  EXPECT_EQ(close(), 0);
}

TEST_F(Host, ClosingInMidTransferLetsTheNextSessionResume)
{
  open({{"auto-save-interval", "0"}});
  runUntilUnderWay(add(url("slow/big")));
  // The result 7 stands for an unfinished download; a halted one reports the same code in
  // RemovesFailsAndHaltsDownloads.
  EXPECT_EQ(close(), 7);

  open();
  // Another URL, but the same file name "big", so this download meets the partial file of the
  // first session.
  add(url("big"));
  EXPECT_EQ(run(session, RUN_DEFAULT), 0);
  EXPECT_EQ(close(), 0);
}

TEST_F(Host, RemovesFailsAndHaltsDownloads)
{
  open({}, true);
  const kv_gid_t missing = add(url("missing"));
  // Both downloads use one URL, so "out" keeps their files apart.
  const kv_gid_t removed = add(url("slow/big"), {{"out", "removed"}});
  const kv_gid_t halted = add(url("slow/big"), {{"out", "halted"}});
  // The error code is -1 until the download has ended.
  EXPECT_EQ(handle(missing)->getErrorCode(), -1);
  runUntilUnderWay(removed);
  ASSERT_EQ(removeDownload(session, removed), 0);
  runUntilStatus(removed, DOWNLOAD_REMOVED);
  runUntilStatus(missing, DOWNLOAD_ERROR);
  EXPECT_EQ(handle(removed)->getErrorCode(), 31);
  EXPECT_EQ(removeDownload(session, removed), -1);

  shutdown(session, true);
  EXPECT_EQ(run(session, RUN_DEFAULT), 0);
  EXPECT_EQ(handle(halted)->getErrorCode(), 7);
  // The session reports the 3 of the missing file, although the removed download has 31 and the
  // halted one, the last to end, has 7.
  EXPECT_EQ(close(), 3);
}

TEST_F(Host, OrdersAndControlsTheWaitingQueue)
{
  open({}, true);
  const kv_gid_t a = add(url("a"));
  // Position 0 puts b in front, so the queue is b, a. Moving a by 0 from where it stands therefore
  // gives 1, and position 9 for b is cut to the last place, also 1.
  const kv_gid_t b = add(url("b"), {}, 0);
  EXPECT_EQ(changePosition(session, a, 0, OFFSET_MODE_CUR), 1);
  EXPECT_EQ(changePosition(session, b, 9, OFFSET_MODE_SET), 1);
  EXPECT_EQ(changePosition(session, 1, 0, OFFSET_MODE_SET), -1);

  EXPECT_EQ(pauseDownload(session, a), 0);
  EXPECT_EQ(pauseDownload(session, a), -1);
  EXPECT_EQ(handle(a)->getStatus(), DOWNLOAD_PAUSED);
  EXPECT_EQ(removeDownload(session, b), 0);
  // A download removed while it waits is gone at once. One removed after it started keeps its
  // handle and result, as the test before shows.
  EXPECT_EQ(handle(b), nullptr);

  EXPECT_EQ(run(session, RUN_ONCE), 1);
  EXPECT_THAT(events, ElementsAre());
}

TEST_F(Host, BadInputIsAResultAndNeverAnException)
{
  EXPECT_EQ(sessionNew({{"split", "none"}}, {}), nullptr);
  EXPECT_EQ(sessionNew({{"log", "/no/such/folder/log"}}, {}), nullptr);
  // The warning about this name must not fail on the log file of the attempt before.
  open({{"no-such-option", "1"}});
  // A value that must survive: neither a refused call nor the successful one that finds no usable
  // URI may write to gid.
  kv_gid_t gid = 42;
  EXPECT_EQ(addUri(session, &gid, {url("a")}, {{"split", "0"}}), -1);
  EXPECT_EQ(addUri(session, &gid, {url("a")}, {{"gid", "12"}}), -1);
  EXPECT_EQ(addUri(session, &gid, {MAGNET}, {{"gid", "nonsense"}}), -1);
  EXPECT_EQ(addUri(session, &gid, {url("[1-")}, {{"parameterized-uri", "true"}}), -1);
  EXPECT_EQ(addTorrent(session, &gid, "missing.torrent", {}), -1);
  EXPECT_EQ(addMetalink(session, nullptr, "missing.meta4", {}), -1);
  EXPECT_EQ(addUri(session, &gid, {"not a URI"}, {}), 0);
  EXPECT_EQ(gid, 42U);
  EXPECT_EQ(getGlobalStat(session).numWaiting, 0);

  EXPECT_EQ(hexToGid(gidToHex(0xabcU)), 0xabcU);
  // Three digits are too few for a gid, while the text that gidToHex makes of the same number is
  // read back.
  EXPECT_TRUE(isNull(hexToGid("abc")));
}

TEST_F(Host, OptionsAreScopedAndSecretsStayInside)
{
  open({{"rpc-secret", "s"}, {"rpc-passwd", "p"}, {"split", "3"}, {"out", "only-at-start"}});
  const kv_gid_t gid = add(url("a"), {{"dir", "/d"}, {"log-level", "ignored"}});
  EXPECT_EQ(changeGlobalOption(session, {{"split", "7"}}), 0);
  // One bad value rejects the whole set, so "split" stays at 7 although 9 is valid.
  EXPECT_EQ(changeGlobalOption(session, {{"split", "9"}, {"timeout", "never"}}), -1);
  EXPECT_EQ(changeOption(session, gid, {{"timeout", "5"}}), 0);

  EXPECT_THAT(getGlobalOptions(session), Contains(Pair("split", "7")));
  // A download keeps the options that held when it was added: 3, not the later 7.
  EXPECT_THAT(handle(gid)->getOptions(), Contains(Pair("split", "3")));
  EXPECT_EQ(handle(gid)->getOption("timeout"), "5");
  EXPECT_EQ(handle(gid)->getDir(), "/d");
  // Secrets, the "out" of the session and unknown names all read as empty, so a caller cannot tell
  // them apart.
  for (const char* name : {"rpc-secret", "rpc-passwd", "out", "no-such-option"}) {
    EXPECT_EQ(getGlobalOption(session, name), "") << name;
    EXPECT_EQ(handle(gid)->getOption(name), "") << name;
    EXPECT_THAT(getGlobalOptions(session), Not(Contains(Key(name))));
  }
}

TEST_F(Host, DescribesTorrentsMagnetLinksAndMetalinks)
{
  open({{"dir", "/d"}});
  kv_gid_t gid = 0;
  // File numbers start at 1. Selecting file 2 leaves file 1 unselected, and the numbers 0 and 3
  // below lie just outside the torrent and yield empty data.
  ASSERT_EQ(addTorrent(session, &gid, fromEnvironment("KORVO_TEST_FILES", "/two.torrent"),
                       {"http://seed/"}, {{"select-file", "2"}}),
            0);
  const Handle torrent = handle(gid);
  EXPECT_EQ(torrent->getBtMetaInfo().name, "two");
  EXPECT_EQ(torrent->getBtMetaInfo().mode, BT_FILE_MODE_MULTI);
  EXPECT_EQ(torrent->getInfoHash().size(), 20U);
  ASSERT_EQ(torrent->getFiles().size(), 2U);
  EXPECT_FALSE(torrent->getFile(1).selected);
  EXPECT_EQ(torrent->getFile(2).path, "/d/two/b");
  EXPECT_EQ(torrent->getFile(2).uris.at(0).uri, "http://seed/two/b");
  EXPECT_EQ(torrent->getFile(0).index, 0);
  EXPECT_EQ(torrent->getFile(3).path, "");

  const BtMetaInfoData magnet = handle(add(MAGNET))->getBtMetaInfo();
  // The link's own "dn=name" is not reported as the name, while its tracker comes back with the
  // percent signs decoded.
  EXPECT_EQ(magnet.name, "");
  EXPECT_THAT(magnet.announceList, ElementsAre(ElementsAre("http://127.0.0.1:1/announce")));

  std::vector<kv_gid_t> gids;
  ASSERT_EQ(addMetalink(session, &gids, fromEnvironment("KORVO_TEST_FILES", "/two.meta4"), {}), 0);
  ASSERT_EQ(gids.size(), 2U);
  EXPECT_EQ(handle(gids[1])->getFile(1).path, "/d/b");
}

TEST_F(Host, RepeatedInitLeavesTheOpenSessionAlone)
{
  open({{"ca-certificate", fromEnvironment("KORVO_TEST_FILES", "/authority/authority.crt")}});
  // The session has loaded its own certificate authority. If this call set up TLS afresh, the
  // download below would no longer trust the test server.
  ASSERT_EQ(libraryInit(), 0);
  add(fromEnvironment("KORVO_TEST_TLS_URL", "small"));
  EXPECT_EQ(run(session, RUN_DEFAULT), 0);
  EXPECT_EQ(close(), 0);
}

TEST_F(Host, HandlesSignalsOnlyWhenAsked)
{
  // A null new action makes sigaction report the current handler without changing it.
  const auto disposition = [] {
    struct sigaction action {};
    sigaction(SIGINT, nullptr, &action);
    return action.sa_handler;
  };
  const auto before = disposition();
  open();
  EXPECT_EQ(disposition(), before);
  close();

  // Created without open(), which sets the second field to false; here it keeps its default. The
  // signal is raised before the loop starts, and run() must still end despite keepRunning.
  session = sessionNew({}, {.keepRunning = true});
  std::raise(SIGINT);
  EXPECT_EQ(run(session, RUN_DEFAULT), 0);
  EXPECT_EQ(close(), 0);
  // Closing the session does not bring the earlier handler back.
  EXPECT_NE(disposition(), before);
}

// Does without the Host fixture, whose SetUp would already have initialized the library
// successfully.
TEST(Library, FailedSetUpCanBeTriedAgain)
{
  // OpenSSL looks for its legacy provider in this folder.
  setenv("OPENSSL_MODULES", "/no/such/folder", 1);
  EXPECT_EQ(libraryInit(), -1);
  unsetenv("OPENSSL_MODULES");
  ASSERT_EQ(libraryInit(), 0);
  Session* session = sessionNew({}, {});
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(run(session, RUN_DEFAULT), 0);
  EXPECT_EQ(sessionFinal(session), 0);
  EXPECT_EQ(libraryDeinit(), 0);
  // Deinitializing once more than needed also succeeds.
  EXPECT_EQ(libraryDeinit(), 0);
}

} // namespace
} // namespace korvo
