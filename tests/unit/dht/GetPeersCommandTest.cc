/*
 * Measures how long the peer search of a torrent rests between lookups, without waiting in real
 * time. A helper command sets the global clock one second further in each engine turn, so turns
 * count as seconds. pauses() runs the engine, takes a queued DHT message as the start of a lookup,
 * and lets the simulated network finish it at once.
 */
#include <gmock/gmock.h>

#include "bittorrent/metainfo/magnet.h"
#include "bittorrent/swarm/BtRuntime.h"
#include "bittorrent/swarm/DefaultPeerStorage.h"
#include "dht/SimulatedNetwork.h"
#include "dht/command/DHTGetPeersCommand.h"
#include "dht/routing/DHTRoutingTable.h"
#include "support/EngineTest.h"

namespace korvo::test {
namespace {

using testing::ElementsAre;

/// The engine reads the real clock in each turn. This moves it on by exactly a second instead,
/// for the commands that run after it.
class SecondPerTurn final : public Command {
public:
  explicit SecondPerTurn(DownloadEngine& engine) : Command(0), engine_(engine) {}

  bool execute() override
  {
    now_.advance(std::chrono::seconds(1));
    global::wallclock() = now_;
    engine_.requeue(*this);
    return false;
  }

private:
  DownloadEngine& engine_;
  Timer now_;
};

class PeerSearch : public EngineTest {
protected:
  // The clock is global, so the simulated time must not leak into later tests.
  ~PeerSearch() override { global::wallclock().reset(); }

  /// The pauses, in seconds, between the first lookups of a torrent that finds no peers.
  std::vector<int> pauses(int maxPeers, int connections, size_t count)
  {
    RequestGroup& group = addDownload(16, 20);
    bittorrent::loadMagnet("magnet:?xt=urn:btih:" + std::string(40, 'a'),
                           *group.getDownloadContext());
    const auto runtime = std::make_shared<BtRuntime>();
    runtime->setMaxPeers(maxPeers);
    while (runtime->getConnections() < connections) {
      runtime->increaseConnections();
    }
    // Added before the search, so that the search sees the new time in the same turn.
    engine.addCommand(std::make_unique<SecondPerTurn>(engine));
    // The network owns the DHT, hence the shared pointer with a deleter that does nothing.
    engine.addCommand(std::make_unique<DHTGetPeersCommand>(
        1, group, engine, std::shared_ptr<DHTInstance>(&dht_, [](auto*) {}), runtime,
        std::make_shared<DefaultPeerStorage>(group.getPieceStorage())));

    std::vector<int> seconds;
    // The limit on turns ends the loop even if lookups stop coming.
    for (int turn = 0, lastEnd = 0; turn < 2000 && seconds.size() < count; ++turn) {
      fullTurn();
      dht_.getTaskQueue().executeTask();
      if (dht_.getMessageDispatcher().countMessageInQueue() > 0) {
        if (turn > 0) {
          seconds.push_back(turn - lastEnd);
        }
        network_.settle(dht_);
        // A lookup in turn 0 ends at 1, so the next one in turn 6 counts as a pause of 5.
        lastEnd = turn + 1;
      }
    }
    runtime->setHalt(true);
    fullTurn();
    return seconds;
  }

  void SetUp() override
  {
    // This DHT gets port 2, which the node added below must match for the lookup to reach it.
    network_.addDHT(idOf(2));
    dht_.getRoutingTable().addNode(nodeAt(idOf(2), 2));
  }

  SimulatedNetwork network_;
  DHTInstance& dht_ = network_.addDHT(idOf(1));
};

TEST_F(PeerSearch, RetriesQuicklyTenTimesThenEveryMinuteWithoutAConnection)
{
  EXPECT_THAT(pauses(55, 0, 12), ElementsAre(5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 60, 5));
}

TEST_F(PeerSearch, WaitsFiveMinutesAfterTheRetriesWithFewConnections)
{
  EXPECT_THAT(pauses(55, 1, 11), ElementsAre(5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 300));
}

TEST_F(PeerSearch, WaitsAQuarterOfAnHourWithEnoughConnections)
{
  // Four connections of at most five suffice to skip the quick retries: the very first pause is
  // the long one.
  EXPECT_THAT(pauses(5, 4, 1), ElementsAre(900));
}

} // namespace
} // namespace korvo::test
