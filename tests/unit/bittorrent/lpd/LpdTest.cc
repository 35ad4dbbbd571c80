/*
 * Exchanges Local Service Discovery announcements through real multicast sockets on the loopback
 * interface and checks which of them come out as messages. SetUp lets the system pick the
 * receiver's port and reads it back, so it has to run before the raw sender or a dispatcher can be
 * aimed at that port. Tests then collect the result through awaitMessage, which hides the calls
 * that yield nothing.
 */
#include <gtest/gtest.h>

#include "bittorrent/lpd/LpdMessageDispatcher.h"
#include "bittorrent/lpd/LpdMessageReceiver.h"
#include "bittorrent/peer/Peer.h"

namespace korvo {
namespace {

using namespace std::chrono_literals;

constexpr const char* GROUP = "239.192.152.143";
constexpr const char* LOOPBACK = "127.0.0.1";

class LocalDiscovery : public testing::Test {
protected:
  void SetUp() override
  {
    ASSERT_TRUE(receiver_.init(LOOPBACK));
    port_ = receiver_.getSocket().getAddrInfo().port;
    sender_.create(AF_INET);
    sender_.setMulticastInterface(LOOPBACK);
  }

  void send(const std::string& datagram) { sender_.writeData(asBytes(datagram), GROUP, port_); }

  static std::string announcement(const std::string& port, const std::string& infoHash)
  {
    return "BT-SEARCH * HTTP/1.1\r\nPort: " + port + "\r\nInfohash: " + infoHash + "\r\n\r\n";
  }

  std::optional<LpdMessage> awaitMessage()
  {
    // A readable socket may hold just datagrams that get dropped, so an empty result means wait
    // again. The loop gives up once nothing arrives for 10 seconds.
    while (receiver_.getSocket().isReadable(10s)) {
      if (auto message = receiver_.receiveMessage()) {
        return message;
      }
    }
    return std::nullopt;
  }

  LpdMessageReceiver receiver_{GROUP, 0};
  uint16_t port_ = 0;
  SocketCore sender_{SOCK_DGRAM};
};

TEST_F(LocalDiscovery, AnAnnouncementReachesTheReceiver)
{
  // Twenty raw bytes of 0xab, which the request spells as forty hex digits.
  const std::string infoHash(20, '\xab');
  EXPECT_EQ(bittorrent::createLpdRequest(GROUP, 6771, infoHash, 6881),
            "BT-SEARCH * HTTP/1.1\r\nHost: 239.192.152.143:6771\r\nPort: 6881\r\n"
            "Infohash: abababababababababababababababababababab\r\n\r\n\r\n");

  LpdMessageDispatcher dispatcher(infoHash, 6881, GROUP, port_, 300s);
  ASSERT_TRUE(dispatcher.init(LOOPBACK, 1, true));
  EXPECT_TRUE(dispatcher.isAnnounceReady());
  EXPECT_TRUE(dispatcher.sendMessage());
  dispatcher.resetAnnounceTimer();
  EXPECT_FALSE(dispatcher.isAnnounceReady());

  const auto message = awaitMessage();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->infoHash, infoHash);
  EXPECT_EQ(message->peer->getIPAddress(), LOOPBACK);
  EXPECT_EQ(message->peer->getPort(), 6881);
}

TEST_F(LocalDiscovery, InvalidDatagramsAreDroppedAndOnlySoManyInOneCall)
{
  const std::string hex(40, 'A');
  // Ports 0 and 65536 lie just outside the range whose upper end, 65535, is accepted below. The
  // padded entry has a good port and hash and is still refused.
  const std::string invalid[] = {
      announcement("0", hex),
      announcement("65536", hex),
      announcement("x", hex),
      announcement("1", hex.substr(1)),
      announcement("1", std::string(40, 'g')),
      announcement("1", hex + "\r\nPadding: " + std::string(200, 'x')),
      "\r\n\r\n",
  };
  // Exactly as many bad datagrams as one call may read, so the first receiveMessage returns
  // nothing although a good one is queued behind them.
  for (int i = 0; i < LpdMessageReceiver::MAX_DATAGRAMS_PER_CALL; ++i) {
    send(invalid[static_cast<size_t>(i) % std::size(invalid)]);
  }
  send(announcement("65535", hex));

  EXPECT_FALSE(receiver_.receiveMessage());
  const auto message = awaitMessage();
  ASSERT_TRUE(message);
  EXPECT_EQ(message->peer->getPort(), 65535);
}

} // namespace
} // namespace korvo
