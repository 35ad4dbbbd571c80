/*
 * Checks the DHT's wire format and the stores behind it. Most tests hand a raw bencoded datagram
 * to the receiver of a single real DHT as if a stranger had sent it, let the simulated network
 * send the queue, and compare the last datagram sent with the expected bytes. Such a query can
 * also change the routing table and the announced peers, so the order of the questions within a
 * test matters. The later tests call the message factory, the tracker entry and the announce
 * storage directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/Exception.h"
#include "core/value/bencode2.h"
#include "dht/SimulatedNetwork.h"
#include "dht/announce/DHTPeerAnnounceStorage.h"
#include "dht/announce/DHTTokenTracker.h"
#include "dht/message/DHTMessageFactory.h"
#include "dht/routing/DHTRoutingTable.h"
#include "dht/transport/DHTMessageTracker.h"

namespace korvo::test {
namespace {

using namespace std::string_literals;
using testing::HasSubstr;
using testing::Not;

// No simulated DHT has this port, so answers to it are recorded as sent and go no further. In
// compact form it is the bytes 1a e1.
constexpr uint16_t STRANGER = 6881;
constexpr const char* ADDRESS = SimulatedNetwork::ADDRESS;

// The IDs are those of the examples in BEP 5.
constexpr const char* OUR_ID = "mnopqrstuvwxyz123456";
constexpr const char* INFO_HASH = "0123456789abcdefghij";

// Bencoded dictionaries are sorted by key, so the arguments must be in order and sort after "id".
std::string query(const std::string& method, const std::string& arguments = "")
{
  return "d1:ad2:id20:abcdefghij0123456789" + arguments + "e1:q" + std::to_string(method.size()) +
         ':' + method + "1:t2:aa1:y1:qe";
}

// The version holds a zero byte, which the s suffix keeps from ending the string.
std::string reply(const std::string& results = "")
{
  return "d1:rd2:id20:"s + OUR_ID + results + "e1:t2:aa1:v4:KV\0\3"s + "1:y1:re";
}

// The port is passed already encoded, which lets a test send a string such as "2:80" where an
// integer belongs.
std::string announce(const std::string& token, const std::string& port = "i51413e")
{
  return query("announce_peer", "9:info_hash20:"s + INFO_HASH + "4:port" + port + "5:token" +
                                    std::to_string(token.size()) + ':' + token);
}

class DHTNodeUnderTest : public testing::Test {
protected:
  /// The answer to a datagram from a stranger, or "".
  std::string ask(const std::string& datagram, uint16_t port = STRANGER)
  {
    // Leftovers are cleared first, so silence gives "" and not the previous answer.
    network.sent.clear();
    dht.getMessageReceiver().receiveMessage(ADDRESS, port, asBytes(datagram));
    network.settle(dht);
    return network.sent.empty() ? "" : network.sent.back().data;
  }

  std::string getPeers() { return ask(query("get_peers", "9:info_hash20:"s + INFO_HASH)); }

  // Made for the stranger's address and port, so an announce from another port does not pass with
  // it.
  std::string token() const
  {
    return dht.getTokenTracker().generateToken(dht::toID(INFO_HASH), ADDRESS, STRANGER);
  }

  SimulatedNetwork network;
  DHTInstance& dht = network.addDHT(dht::toID(OUR_ID));
};

TEST_F(DHTNodeUnderTest, AnswersTheFourQueries)
{
  const std::string nodes = "5:nodes26:abcdefghij0123456789\x7f\0\0\1\x1a\xe1"s;
  // This has to be the first question: no node is known yet, so the reply has none. The query
  // itself makes the sender known, and the later replies list it in 26 bytes: 20 of ID, 4 of
  // address and 2 of port.
  EXPECT_EQ(getPeers(), reply("5:token20:" + token()));
  EXPECT_EQ(ask(query("ping")), reply());
  EXPECT_EQ(ask(query("find_node", "6:target20:"s + OUR_ID)), reply(nodes));
  EXPECT_EQ(ask(announce(token())), reply());
  // The announced port 51413 comes back as c8 d5, since 200 * 256 + 213 = 51413.
  EXPECT_EQ(getPeers(),
            reply(nodes + "5:token20:" + token() + "6:valuesl6:\x7f\0\0\1\xc8\xd5"s + "e"));
}

TEST_F(DHTNodeUnderTest, IgnoresWhatIsMalformedAndLearnsNothingFromIt)
{
  // Among these are an ID of 19 bytes, a sender that claims our own ID, the ports 0 and 65535, and
  // tokens that are cut or empty.
  const std::string cases[] = {
      "d",
      "de",
      "d1:yi1ee",
      "d1:y1:re",
      "d1:t2:aa1:y1:re",
      query("vote"),
      query("find_node"),
      query("get_peers", "9:info_hash3:abc"),
      "d1:ad2:id19:bcdefghij0123456789e1:q4:ping1:t2:aa1:y1:qe",
      "d1:ad2:id20:abcdefghij0123456789e1:q4:ping1:t2:aa1:y1:xe",
      "d1:ad2:id20:"s + OUR_ID + "e1:q4:ping1:t2:aa1:y1:qe",
      announce(token(), "i0e"),
      announce(token(), "i65535e"),
      announce(token(), "2:80"),
      announce(token().substr(1)),
      announce(""),
  };
  for (const auto& datagram : cases) {
    EXPECT_EQ(ask(datagram), "") << datagram;
  }
  // This must precede getPeers(), whose valid query would put the stranger into the table.
  EXPECT_TRUE(dht.getRoutingTable().getClosestKNodes(idOf(0)).empty());
  EXPECT_THAT(getPeers(), Not(HasSubstr("values")));
}

TEST_F(DHTNodeUnderTest, AcceptsATokenFromItsHolderAcrossOneChangeOfSecret)
{
  // Built once, so that the same old token is sent again after each change of secret.
  const std::string message = announce(token());
  EXPECT_EQ(ask(message, STRANGER + 1), "");
  dht.getTokenTracker().updateTokenSecret();
  EXPECT_EQ(ask(message), reply());
  dht.getTokenTracker().updateTokenSecret();
  EXPECT_EQ(ask(message), "");
}

TEST_F(DHTNodeUnderTest, SendsTwentyFivePeersAtMost)
{
  for (uint16_t port = 1; port <= 30; ++port) {
    dht.getPeerAnnounceStorage().addPeerAnnounce(dht::toID(INFO_HASH), ADDRESS, port);
  }
  const auto answer = bencode2::decode(getPeers());
  const auto* results = downcast<Dict>(downcast<Dict>(answer)->get("r"));
  EXPECT_EQ(downcast<List>(results->get("values"))->size(), 25U);
}

TEST_F(DHTNodeUnderTest, DropsRepliesButNotQueriesWhileTheQueueIsLong)
{
  // Nothing leaves while this is set, so the replies pile up in the queue.
  network.congested = true;
  for (int i = 0; i < 1100; ++i) {
    ask(query("ping"));
  }
  dht.getMessageDispatcher().addMessageToQueue(
      dht.getMessageFactory().createPingMessage(nodeAt(idOf(1), STRANGER), "zz"));
  network.congested = false;
  network.settle(dht);

  // Of the 1100 replies 1024 were kept, and the query queued after them makes 1025. It goes out
  // last, in the order of the queue.
  ASSERT_EQ(network.sent.size(), 1025U);
  EXPECT_EQ(network.sent.back().data,
            "d1:ad2:id20:"s + OUR_ID + "e1:q4:ping1:t2:zz1:v4:KV\0\3"s + "1:y1:qe");
}

TEST_F(DHTNodeUnderTest, DecodesOnlyWellFormedGetPeersReplies)
{
  const auto decode = [&](const std::string& datagram) {
    return dht.getMessageFactory().createResponseMessage(
        "get_peers", *downcast<Dict>(bencode2::decode(datagram)), ADDRESS, STRANGER);
  };
  // The 52 bytes of nodes make two entries of 26. Of the three values only the one of 6 bytes
  // counts for this IPv4 DHT: the integer and the 18 bytes are passed over without failing the
  // message. The token T is shown as hexadecimal 54.
  const auto good = decode(reply("5:nodes52:" + std::string(52, 'n') +
                                 "5:token1:T6:valuesl6:axje.ui1e18:0123456789abcdefghe"));
  EXPECT_THAT(good->toString(), testing::EndsWith("v=KV%00%03, token=54, values=1, nodes=2"));

  EXPECT_THROW(decode(reply()), DlAbortEx);
  // 27 bytes are not a whole number of entries, which condemns the entire reply.
  EXPECT_THROW(decode(reply("5:nodes27:" + std::string(27, 'n') + "5:token1:T")), DlAbortEx);
  EXPECT_THROW(decode("d1:eli201e3:bade1:t2:aa1:y1:ee"), DlAbortEx);
}

TEST(DHTMessageTrackerEntry, MatchesTheTransactionFromTheSameAddressOnly)
{
  const DHTMessageTrackerEntry entry{nodeAt(idOf(1), 1), "aa", "ping", nullptr, {}};
  EXPECT_TRUE(entry.match("aa", "127.0.0.1", 1));
  // An IPv4 address mapped into IPv6 counts as the same address.
  EXPECT_TRUE(entry.match("aa", "::ffff:127.0.0.1", 1));
  EXPECT_FALSE(entry.match("ab", "127.0.0.1", 1));
  EXPECT_FALSE(entry.match("aa", "127.0.0.2", 1));
  EXPECT_FALSE(entry.match("aa", "127.0.0.1", 2));
}

TEST(DHTPeerAnnounceStorage, ForgetsAnAddressHalfAnHourAfterItsLastAnnounce)
{
  DHTPeerAnnounceStorage storage;
  storage.addPeerAnnounce(idOf(1), ADDRESS, 1);
  storage.addPeerAnnounce(idOf(1), ADDRESS, 2);
  storage.addPeerAnnounce(idOf(2), ADDRESS, 1);
  global::wallclock().advance(std::chrono::seconds(1));
  // Renews port 1 without adding a second entry. When the timeout is handled, this announce is
  // 1799 seconds old and stays, while those not renewed have reached 1800 and go.
  storage.addPeerAnnounce(idOf(1), ADDRESS, 1);
  global::wallclock().advance(std::chrono::seconds(1799));
  storage.handleTimeout();

  ASSERT_EQ(storage.getPeers(idOf(1)).size(), 1U);
  EXPECT_EQ(storage.getPeers(idOf(1))[0].port, 1);
  EXPECT_TRUE(storage.getPeers(idOf(2)).empty());
}

TEST(DHTPeerAnnounceStorage, EvictsTheLeastRecentlyUpdatedBeyondItsLimits)
{
  DHTPeerAnnounceStorage storage;
  const auto add = [&](int hash, int port) {
    // Gives each announce a time of its own, so that it is clear which is the oldest.
    global::wallclock().advance(std::chrono::milliseconds(1));
    storage.addPeerAnnounce(idOf(hash / 256, hash % 256), ADDRESS, static_cast<uint16_t>(port));
  };
  for (int hash = 0; hash < 2000; ++hash) {
    add(hash, 1);
  }
  for (int port = 2; port <= 200; ++port) {
    add(0, port);
  }
  // The renewal leaves port 2 as the oldest, so port 201 pushes out that one. Hash 0 has been
  // updated throughout, so hash 2000 pushes out hash 1 instead.
  add(0, 1);
  add(0, 201);
  add(2000, 1);

  EXPECT_TRUE(storage.getPeers(idOf(0, 1)).empty());
  EXPECT_FALSE(storage.getPeers(idOf(0, 2)).empty());
  const auto peers = storage.getPeers(idOf(0));
  ASSERT_EQ(peers.size(), 200U);
  // A renewed peer keeps its place in the list: port 1 is still first, and port 3 follows where 2
  // is gone.
  EXPECT_EQ(peers[0].port, 1);
  EXPECT_EQ(peers[1].port, 3);
}

} // namespace
} // namespace korvo::test
