/*
 * Exercises the client without a socket, on a clock that moves when a test says so. add() queues
 * an announce, send() collects the datagrams that are due, and answer() turns one of them into a
 * tracker's reply. An announce takes two exchanges: a connect of 16 bytes, whose answer brings a
 * connection id, and then the announce of 100 bytes that carries this id. Most tests therefore
 * call add(), then connect() or an answered send(), before they look at an announce.
 */
#include "bittorrent/tracker/UDPTrackerClient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/text/coding.h"

namespace korvo {
namespace {

using namespace std::literals;
using testing::ElementsAre;
using testing::Pair;

constexpr auto CONNECTION_ID = "1122334455667788";
// Three big-endian numbers of four bytes: 0x708 = 1800 seconds, 2 leechers and 3 seeders.
constexpr auto INTERVAL_LEECHERS_SEEDERS = "000007080000000200000003";

class UdpTracker : public testing::Test {
protected:
  std::shared_ptr<UDPTrackerRequest> add(char hashByte = 'h')
  {
    auto request = std::make_shared<UDPTrackerRequest>();
    request->remoteAddr = "10.0.0.9";
    request->remotePort = 6969;
    request->action = UDPT_ACTION_ANNOUNCE;
    request->infohash = std::string(20, hashByte);
    request->peerId = std::string(20, 'p');
    client_.addRequest(request);
    return request;
  }

  /// All datagrams that the client has to send after `time`.
  std::vector<std::string> send(std::chrono::seconds time = 0s)
  {
    now_.advance(time);
    // Timeouts are handled before datagrams are asked for, so that a request whose time is up is
    // sent again or given up within this same call.
    client_.handleTimeout(now_);
    std::vector<std::string> sent;
    while (const auto datagram = client_.createRequest(now_)) {
      sent.push_back(datagram->data);
      client_.requestSent(now_);
    }
    return sent;
  }

  std::shared_ptr<UDPTrackerRequest> answer(const std::string& datagram, uint32_t action,
                                            const std::string& hexBody, uint16_t port = 6969)
  {
    std::string reply;
    appendBigEndian(reply, action);
    // Bytes 12 to 15 hold the transaction id in a connect as well as in an announce. The reply
    // repeats them after its action, and the client matches replies by them.
    reply += datagram.substr(12, 4) + util::fromHex(hexBody);
    return client_.receiveReply(asBytes(reply), "10.0.0.9", port, now_);
  }

  void connect() { ASSERT_TRUE(answer(send().at(0), UDPT_ACTION_CONNECT, CONNECTION_ID)); }

  Timer now_;
  UDPTrackerClient client_;
};

TEST_F(UdpTracker, SpeaksTheLayoutOfBep15)
{
  const auto request = add();
  request->downloaded = 1;
  request->left = 2;
  request->uploaded = 3;
  request->event = UDPT_EVENT_STARTED;
  request->ip = 0x01020304;
  request->key = 5;
  request->numWant = 50;
  request->port = 6881;

  const std::string connect = send().at(0);
  EXPECT_THAT(util::toHex(connect), testing::MatchesRegex("000004172710198000000000.{8}"));
  ASSERT_TRUE(answer(connect, UDPT_ACTION_CONNECT, CONNECTION_ID));

  const std::string announce = send().at(0);
  // After the id, action and transaction id come 20 times 'h' and 'p', then downloaded, left and
  // uploaded in eight bytes each. Event, address, key and the wanted 0x32 = 50 peers take four
  // bytes each, the port 0x1ae1 = 6881 takes two, and two zero bytes end the 100.
  EXPECT_THAT(util::toHex(announce),
              testing::MatchesRegex("112233445566778800000001.{8}(68){20}(70){20}0{15}10{15}20{15}3"
                                    "000000020102030400000005000000321ae10000"));
  EXPECT_EQ(answer(announce, UDPT_ACTION_ANNOUNCE, INTERVAL_LEECHERS_SEEDERS + "0a0000010050ffff"s),
            request);
  EXPECT_EQ(request->state, UDPT_STATE_COMPLETE);
  EXPECT_EQ(request->error, UDPT_ERROR_NONE);
  EXPECT_EQ(request->reply->interval, 1800);
  EXPECT_EQ(request->reply->seeders, 3);
  EXPECT_THAT(request->reply->peers, ElementsAre(Pair("10.0.0.1", 80)));
}

TEST_F(UdpTracker, SharesAConnectionIdForAMinute)
{
  add('a');
  add('b');
  connect();
  // One answered connect releases both announces, in the order they were added. Byte 16 is the
  // first of the info hash.
  const auto announces = send();
  ASSERT_EQ(announces.size(), 2U);
  EXPECT_EQ(announces[0][16], 'a');
  for (const auto& announce : announces) {
    EXPECT_TRUE(answer(announce, UDPT_ACTION_ANNOUNCE, INTERVAL_LEECHERS_SEEDERS));
  }

  add();
  // At exactly 60 seconds the id still serves, so an announce of 100 bytes goes out. One second
  // later a new request has to begin with a connect of 16 bytes.
  EXPECT_THAT(send(60s), ElementsAre(testing::SizeIs(100)));
  add();
  EXPECT_THAT(send(1s), ElementsAre(testing::SizeIs(16)));
}

TEST_F(UdpTracker, AStrayReplyLeavesTheRequestOpen)
{
  const auto request = add();
  const std::string connect = send().at(0);
  EXPECT_FALSE(answer(connect, UDPT_ACTION_ANNOUNCE, INTERVAL_LEECHERS_SEEDERS));
  // A ninth byte after the connection id makes the length wrong, and the reply is ignored.
  EXPECT_FALSE(answer(connect, UDPT_ACTION_CONNECT, CONNECTION_ID + "00"s));
  EXPECT_FALSE(answer(connect, UDPT_ACTION_CONNECT, CONNECTION_ID, 6970));
  EXPECT_FALSE(answer(connect, UDPT_ACTION_SCRAPE, CONNECTION_ID));
  for (const auto tooShort : {"\0\0\0"sv, "\0\0\0\3abc"sv}) {
    EXPECT_FALSE(client_.receiveReply(asBytes(tooShort), "10.0.0.9", 6969, now_));
  }
  ASSERT_TRUE(answer(connect, UDPT_ACTION_CONNECT, CONNECTION_ID));

  const std::string announce = send().at(0);
  EXPECT_FALSE(answer(announce, UDPT_ACTION_CONNECT, CONNECTION_ID));
  EXPECT_FALSE(answer(announce, UDPT_ACTION_ANNOUNCE, "00"));
  // An error reply needs no message text. Unlike the stray replies, it ends the request.
  EXPECT_EQ(answer(announce, UDPT_ACTION_ERROR, ""), request);
  EXPECT_EQ(request->error, UDPT_ERROR_TRACKER);
}

TEST_F(UdpTracker, ResendsOnceUnderANewIdAndThenGivesUp)
{
  const auto request = add();
  connect();
  const std::string first = send().at(0);
  EXPECT_THAT(send(4s), ElementsAre());
  // The first wait lasts 5 seconds and the second 10. The resent announce has a new transaction
  // id, so a late answer to the first no longer matches.
  EXPECT_THAT(send(1s), ElementsAre(testing::SizeIs(100)));
  EXPECT_FALSE(answer(first, UDPT_ACTION_ANNOUNCE, INTERVAL_LEECHERS_SEEDERS));
  send(9s);
  EXPECT_EQ(request->state, UDPT_STATE_PENDING);
  EXPECT_THAT(send(1s), ElementsAre());
  EXPECT_EQ(request->error, UDPT_ERROR_TIMEOUT);
}

TEST_F(UdpTracker, AFailedConnectFailsEveryAnnounceThatWaitsForIt)
{
  // Each run queues two announces behind a single connect. As that connect fails, no connection id
  // is left over to let the next run skip it.
  const auto expectBothFail = [&](UDPTrackerError error, const auto& failConnect) {
    const auto first = add();
    const auto second = add();
    failConnect();
    EXPECT_EQ(first->error, error);
    EXPECT_EQ(second->error, error);
    EXPECT_EQ(second->state, UDPT_STATE_COMPLETE);
  };
  expectBothFail(UDPT_ERROR_TRACKER, [&] { answer(send().at(0), UDPT_ACTION_ERROR, "6e6f"); });
  expectBothFail(UDPT_ERROR_NETWORK, [&] {
    // requestSent() is left out on purpose: the failure strikes while the datagram is still being
    // sent.
    ASSERT_TRUE(client_.createRequest(now_));
    client_.requestFail(UDPT_ERROR_NETWORK);
  });
  expectBothFail(UDPT_ERROR_TIMEOUT, [&] {
    const auto connect = send();
    // A connect is repeated byte for byte, unlike an announce, which changes its transaction id.
    EXPECT_EQ(send(5s), connect);
    send(10s);
  });
  expectBothFail(UDPT_ERROR_SHUTDOWN, [&] {
    send();
    client_.failAll();
  });
}

} // namespace
} // namespace korvo
