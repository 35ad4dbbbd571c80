/*
 * Runs torrent commands inside a real engine and looks at the effects after full turns: a group
 * asked to halt, peers taken into use, ports opened or closed. The first two groups of tests add a
 * single command by hand with its own runtime. TorrentSetup instead sends a whole torrent through
 * the group manager, so the registry's listening sockets are set up and torn down along the
 * regular path.
 */
#include "bittorrent/peer/ActivePeerConnectionCommand.h"
#include "bittorrent/swarm/BtRegistry.h"
#include "bittorrent/swarm/BtRuntime.h"
#include "bittorrent/swarm/BtStopDownloadCommand.h"
#include "bittorrent/swarm/DefaultPeerStorage.h"
#include "engine/input/download_helper.h"
#include "net/socket/SocketCore.h"
#include "support/EngineTest.h"
#include "support/metainfo.h"

namespace korvo {
namespace {

using namespace std::chrono_literals;
using namespace test;

class StopTimeout : public EngineTest {
protected:
  /// Whether the torrent is stopped by a command whose time-out has passed long ago.
  bool stops()
  {
    // The reset comes first so that a second call within a test starts from the present again, not
    // from a clock already set back.
    global::wallclock().reset();
    global::wallclock().advance(-1min);
    // The command is created while the clock stands a minute back, so its 5 seconds have run out
    // once the turn sees the present time.
    engine.addCommand(std::make_unique<BtStopDownloadCommand>(
        1, engine, TorrentRefs{group_, runtime_, group_.getPieceStorage(), nullptr}, 5s));
    fullTurn();
    return group_.isForceHaltRequested();
  }

  RequestGroup& group_ = addDownload(16, 20);
  std::shared_ptr<BtRuntime> runtime_ = std::make_shared<BtRuntime>();
};

TEST_F(StopTimeout, StopsATorrentThatReceivesNothing)
{
  EXPECT_TRUE(stops());
}

TEST_F(StopTimeout, SparesATorrentWhoseDataHasOnlyJustBegunToArrive)
{
  // The download has to be recorded at the present time, before stops() turns the clock back.
  global::wallclock().reset();
  group_.getDownloadContext()->updateDownload(16_KiB);
  EXPECT_FALSE(stops());
}

TEST_F(StopTimeout, LeavesTheGroupOfAHaltedOrFinishedTorrentAlone)
{
  runtime_->setHalt(true);
  EXPECT_FALSE(stops());
  // Cleared again so that the next check depends on the finished pieces alone.
  runtime_->setHalt(false);
  group_.getPieceStorage()->markAllPiecesDone();
  EXPECT_FALSE(stops());
}

using ActiveConnections = EngineTest;

// These downloads have no metadata, so their speed does not count.
TEST_F(ActiveConnections, AreOpenedFiveAtATimeAndOnlyWhileThereIsRoom)
{
  const struct {
    bool seeding;
    int maxPeers, connections;
    size_t opened;
  } cases[] = {
      {true, 0, 99, 5}, {true, 55, 53, 2}, {true, 55, 55, 0}, {false, 55, 1, 5}, {false, 55, 50, 0},
  };
  // A maximum of 0 means no limit, so 99 connections still allow five more. A seeder with 53 of 55
  // fills the two free places. A downloader with 50 of 55 opens none, although five are free, as
  // it already exceeds the minimum of 44 that follows from 55.
  for (const auto& c : cases) {
    RequestGroup& group = addDownload(16, 20);
    if (c.seeding) {
      group.getPieceStorage()->markAllPiecesDone();
    }
    const auto runtime = std::make_shared<BtRuntime>();
    runtime->setMaxPeers(c.maxPeers);
    for (int i = 0; i < c.connections; ++i) {
      runtime->increaseConnections();
    }
    const auto peers = std::make_shared<DefaultPeerStorage>(group.getPieceStorage());
    // Eight peers are on offer, so a result of five comes from the limit per round and not from a
    // shortage.
    for (uint16_t port = 1; port < 9; ++port) {
      peers->addPeer(std::make_shared<Peer>("127.0.0.1", port));
    }
    engine.addCommand(std::make_unique<ActivePeerConnectionCommand>(
        1, engine, TorrentRefs{group, runtime, group.getPieceStorage(), peers}, nullptr, 0s));
    fullTurn();
    EXPECT_EQ(peers->getUsedPeers().size(), c.opened) << c.connections << " of " << c.maxPeers;
    // The engine is shared by the cases, so this one's command is told to end before the next case
    // runs.
    runtime->setHalt(true);
  }
}

class TorrentSetup : public EngineTest {
protected:
  TorrentSetup()
  {
    option->put(PREF_DIR, dir.path());
    option->put(PREF_ENABLE_DHT, "false");
    // A range leaves other ports to try when one is taken.
    option->put(PREF_LISTEN_PORT, "32100-32700");
  }

  RequestGroup& startTorrent(const std::string& name, const BencodeMembers& root = {},
                             BencodeMembers info = {})
  {
    info["name"] = bstr(name);
    // This list is local, so the returned reference relies on the group manager to keep the group
    // alive. Do not use it after removeStoppedGroup.
    RequestGroupMan::Groups groups;
    createRequestGroupForBitTorrent(groups, *option, {}, {}, torrentFile(info, root));
    engine.getRequestGroupMan().addReservedGroup(groups);
    engine.getRequestGroupMan().fillRequestGroupFromReserver(engine);
    return *groups.at(0);
  }
};

TEST_F(TorrentSetup, ALaterTorrentListensAgainAfterTheSessionHasRunDry)
{
  option->put(PREF_BT_ENABLE_LPD, "true");
  option->put(PREF_BT_LPD_INTERFACE, "127.0.0.1");
  const BtRegistry& registry = engine.getBtRegistry();
  for (const char* name : {"first", "second"}) {
    RequestGroup& group = startTorrent(name);
    EXPECT_NE(registry.getTcpPort(), 0) << name;
    EXPECT_NE(registry.getLpdMessageReceiver(), nullptr) << name;

    // The first turn lets the halted group's commands finish so that the group can be removed, and
    // the second lets the listeners notice that no torrent is left. The second name shows that
    // they open again afterwards.
    group.setHaltRequested(true);
    fullTurn();
    engine.getRequestGroupMan().removeStoppedGroup(engine);
    fullTurn();
    EXPECT_EQ(registry.getTcpPort(), 0) << name;
    EXPECT_EQ(registry.getLpdMessageReceiver(), nullptr) << name;
  }
}

TEST_F(TorrentSetup, APrivateTorrentStaysOffTheLocalNetwork)
{
  option->put(PREF_BT_ENABLE_LPD, "true");
  option->put(PREF_BT_LPD_INTERFACE, "127.0.0.1");
  startTorrent("n", {}, {{"private", bint(1)}});
  // Being private rules out local discovery alone; the torrent still listens for peers.
  EXPECT_NE(engine.getBtRegistry().getTcpPort(), 0);
  EXPECT_EQ(engine.getBtRegistry().getLpdMessageReceiver(), nullptr);
}

// The sanitizers judge this one, when the fixture destroys the engine.
TEST_F(TorrentSetup, TheEngineCanBeDestroyedDuringAnAnnounce)
{
  // This tracker listens but does not accept or answer, so the announce is still pending when the
  // test ends.
  SocketCore tracker;
  tracker.bind("127.0.0.1", 0, AF_INET);
  tracker.beginListen();
  const std::string url = "http://127.0.0.1:" + std::to_string(tracker.getAddrInfo().port) + '/';
  startTorrent("n", {{"announce", bstr(url)}});
  fullTurn();
  // A listening socket becomes readable when a connection arrives, which proves that the announce
  // has begun.
  EXPECT_TRUE(tracker.isReadable(30s));
}

} // namespace
} // namespace korvo
