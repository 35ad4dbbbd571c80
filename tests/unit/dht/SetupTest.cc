/*
 * Runs real engines with a DHT on loopback sockets and follows its life from start to end.
 * startDHT() gives the commands from the setup to the engine, after which single turns of the
 * engine do the work. A plain UDP client sends a ping to check that the DHT answers. The DHT
 * registry is global while the port and the tracker client are kept by the engine, so the tests
 * look at both after an end or a restart.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bittorrent/swarm/BtRegistry.h"
#include "dht/DHTInstance.h"
#include "dht/DHTRegistry.h"
#include "dht/DHTSetup.h"
#include "dht/routing/DHTNode.h"
#include "engine/group/RequestGroupMan.h"
#include "engine/loop/DownloadEngine.h"
#include "net/poll/PollEventPoll.h"
#include "options/Option.h"
#include "support/Loopback.h"
#include "support/TempDir.h"
#include "support/options.h"

namespace korvo::test {
namespace {

constexpr std::string_view PING = "d1:ad2:id20:abcdefghij0123456789e1:q4:ping1:t2:aa1:y1:qe";

class DHTSession : public testing::Test {
protected:
  DHTSession() { client.bind("127.0.0.1", 0, AF_INET); }

  void newEngine()
  {
    engine = std::make_unique<DownloadEngine>(std::make_unique<PollEventPoll>(), *option);
    engine->setRequestGroupMan(
        std::make_unique<RequestGroupMan>(RequestGroupMan::Groups(), 1, *option));
  }

  /// What the start of a torrent does. Returns whether that started a DHT.
  bool startDHT(int family = AF_INET)
  {
    // There is no real download here, and without this the engine would end the DHT as it does
    // after the last one.
    engine->getRequestGroupMan().setKeepRunning(true);
    auto [normal, routine] = DHTSetup::setup(*engine, family);
    engine->addCommand(std::move(normal));
    for (auto& command : routine) {
      engine->addRoutineCommand(std::move(command));
    }
    // Moving the commands out leaves the vector's size as it was, so this still tells whether
    // there were some.
    return !routine.empty();
  }

  void expectAnswer()
  {
    client.writeData(asBytes(PING), "127.0.0.1", engine->getBtRegistry().getUdpPort());
    // Each pass is a single turn, and the limit keeps a silent DHT from hanging the test.
    for (int turn = 0; turn < 20 && !client.isReadable(); ++turn) {
      engine->run(true);
    }
    ASSERT_TRUE(client.isReadable());
    std::string answer(100, '\0');
    Endpoint sender;
    client.readDataFrom(asMutableBytes(answer), sender);
    EXPECT_THAT(answer, testing::HasSubstr(asChars(localID())));
    EXPECT_TRUE(engine->getBtRegistry().getUDPTrackerClient());
  }

  // Needs a running IPv4 DHT, as the registry has none to give otherwise.
  static DHTID localID() { return DHTRegistry::get(AF_INET)->getLocalNode()->getID(); }

  TempDir dir;
  std::shared_ptr<Option> option =
      makeOption({{"dht-file-path", dir / "dht.dat"}, {"dht-listen-port", "33000-34000"}});
  // Declared after the directory and the options, so it is destroyed before them.
  std::unique_ptr<DownloadEngine> engine;
  SocketCore client{SOCK_DGRAM};
};

TEST_F(DHTSession, EachEngineGetsAWorkingDHTThatEndsWithIt)
{
  for (int session = 0; session < 2; ++session) {
    newEngine();
    ASSERT_TRUE(startDHT());
    // A second start finds the DHT running and adds no routine commands.
    EXPECT_FALSE(startDHT());
    expectAnswer();
    engine.reset();
    EXPECT_FALSE(DHTRegistry::get(AF_INET));
  }
}

TEST_F(DHTSession, EndsWithTheLastDownloadAndStartsAgainAsTheSameNode)
{
  newEngine();
  ASSERT_TRUE(startDHT());
  const DHTID id = localID();

  engine->getRequestGroupMan().setKeepRunning(false);
  engine->run();
  EXPECT_FALSE(DHTRegistry::get(AF_INET));
  EXPECT_FALSE(engine->getBtRegistry().getUDPTrackerClient());

  ASSERT_TRUE(startDHT());
  // The ID outlives the stop, although the registry was empty in between.
  EXPECT_EQ(localID(), id);
  expectAnswer();
}

TEST_F(DHTSession, BothFamiliesShareOnePort)
{
  newEngine();
  ASSERT_TRUE(startDHT(AF_INET6));
  // The IPv6 DHT alone brings no tracker client.
  EXPECT_FALSE(engine->getBtRegistry().getUDPTrackerClient());
  ASSERT_TRUE(startDHT(AF_INET));
  EXPECT_EQ(DHTRegistry::get(AF_INET)->getLocalNode()->getPort(),
            DHTRegistry::get(AF_INET6)->getLocalNode()->getPort());
}

TEST_F(DHTSession, ReadsABoundedNumberOfDatagramsInATurn)
{
  // The default buffer would not hold more than a turn's worth.
  SocketCore::setSocketRecvBufferSize(1_MiB);
  newEngine();
  ASSERT_TRUE(startDHT());
  // The setting is shared by all sockets, so it is undone once the DHT's own socket is open.
  SocketCore::resetSettings();

  const uint16_t port = engine->getBtRegistry().getUdpPort();
  // These get no answer but use up the first turn. The ping is the 257th datagram and has to wait
  // for the second.
  for (int i = 0; i < 256; ++i) {
    client.writeData(asBytes("d"), "127.0.0.1", port);
  }
  client.writeData(asBytes(PING), "127.0.0.1", port);
  engine->run(true);
  EXPECT_FALSE(client.isReadable());
  engine->run(true);
  EXPECT_TRUE(client.isReadable(PATIENCE));
}

} // namespace
} // namespace korvo::test
