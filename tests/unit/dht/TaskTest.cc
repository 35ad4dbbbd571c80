#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>

#include "bittorrent/bittorrent_helper.h"
#include "bittorrent/swarm/DefaultPeerStorage.h"
#include "core/value/bencode2.h"
#include "dht/SimulatedNetwork.h"
#include "dht/announce/DHTPeerAnnounceStorage.h"
#include "dht/routing/DHTRoutingTable.h"
#include "dht/task/DHTLookupTasks.h"
#include "dht/task/DHTTaskFactory.h"

namespace korvo::test {
namespace {

using Datagram = SimulatedNetwork::Datagram;

/// A reply to `query` from a node with the given ID that lists the given nodes.
std::string replyTo(const Datagram& query, const DHTID& id, const DHTNodes& nodes = {})
{
  std::string packed;
  for (const auto& node : nodes) {
    packed += asChars(node->getID());
    packed += bittorrent::packcompact(node->getIPAddress(), node->getPort());
  }
  auto results = Dict::g();
  results->put("id", String::g(id));
  results->put("nodes", packed);
  Dict reply;
  reply.put("r", std::move(results));
  reply.put("t", downcast<Dict>(bencode2::decode(query.data))->popValue("t"));
  reply.put("y", "r");
  return bencode2::encode(&reply);
}

class DHTTasks : public testing::Test {
protected:
  std::multiset<int> portsAsked() const
  {
    std::multiset<int> ports;
    for (const Datagram& datagram : network.sent) {
      if (datagram.from == 1) {
        ports.insert(datagram.to);
      }
    }
    return ports;
  }

  SimulatedNetwork network;
  DHTInstance& dht = network.addDHT(idOf(0xff));
  DHTTaskFactory& tasks = dht.getTaskFactory();
};

TEST_F(DHTTasks, PingIsRepeatedAfterSilenceOrAnErrorUpToItsLimit)
{
  network.stranger = [](const Datagram& query) {
    std::string reply = replyTo(query, idOf(1));
    if (query.to == 102) {
      reply.replace(reply.size() - 2, 1, "e");
    }
    return query.to >= 102 ? reply : "";
  };
  network.run(dht, tasks.createPingTask(nodeAt(idOf(9), 100), 0));
  for (uint16_t port = 101; port <= 103; ++port) {
    network.run(dht, tasks.createPingTask(nodeAt(idOf(9), port), 3));
  }
  EXPECT_EQ(portsAsked(), (std::multiset{100, 101, 101, 101, 102, 102, 102, 103}));
  EXPECT_TRUE(dht.getRoutingTable().getNode(idOf(1), SimulatedNetwork::ADDRESS, 103));
}

TEST_F(DHTTasks, FifteenRunAtOnceInEachQueue)
{
  for (uint16_t port = 100; port < 120; ++port) {
    dht.getTaskQueue().addPeriodicTask2(tasks.createPingTask(nodeAt(idOf(9), port), 1));
  }
  dht.getTaskQueue().addImmediateTask(tasks.createPingTask(nodeAt(idOf(9), 120), 1));
  dht.getTaskQueue().executeTask();
  network.settle(dht);
  EXPECT_EQ(network.sent.size(), 16U);

  global::wallclock().advance(SimulatedNetwork::TIMEOUT);
  dht.getMessageReceiver().handleTimeout();
  dht.getTaskQueue().executeTask();
  network.settle(dht);
  EXPECT_EQ(network.sent.size(), 21U);
}

TEST_F(DHTTasks, LookupAsksNoAddressTwice)
{
  // Neighbours that list each other, a dead node, and one address under two IDs.
  const DHTNodes listed = {nodeAt(idOf(1), 101), nodeAt(idOf(2), 102), nodeAt(idOf(3), 103),
                           nodeAt(idOf(4), 104), nodeAt(idOf(5), 104), nodeAt(idOf(0xff), 105)};
  network.stranger = [&](const Datagram& query) {
    return query.to == 102 ? "" : replyTo(query, idOf(query.to - 100), listed);
  };
  dht.getRoutingTable().addNode(nodeAt(idOf(1), 101));
  network.run(dht, tasks.createNodeLookupTask(idOf(0)));
  EXPECT_EQ(portsAsked(), (std::multiset{101, 102, 103, 104}));
}

TEST_F(DHTTasks, LookupEndsAlthoughEveryNodeKnowsANearerOne)
{
  const auto idAt = [](int port) { return idOf((9999 - port) / 256, (9999 - port) % 256); };
  network.stranger = [&](const Datagram& query) {
    return replyTo(query, idAt(query.to), {nodeAt(idAt(query.to + 1), query.to + 1)});
  };
  dht.getRoutingTable().addNode(nodeAt(idAt(100), 100));
  network.run(dht, tasks.createNodeLookupTask(idOf(0)));
  EXPECT_EQ(portsAsked().size(), 256U);
}

TEST(DHTNetwork, AnnouncesReachTheNearestOfAThousandNodesAndAreFoundThere)
{
  std::mt19937 random(1);
  const auto randomID = [&] {
    DHTID id;
    std::ranges::generate(id, [&] { return static_cast<uint8_t>(random()); });
    return id;
  };

  SimulatedNetwork network;
  std::vector<DHTInstance*> dhts;
  for (int i = 0; i < 1000; ++i) {
    DHTInstance& dht = *dhts.emplace_back(&network.addDHT(randomID()));
    dht.getRoutingTable().addNode(nodeAt(dhts[0]->getLocalNode()->getID(), 1));
    // A node joins by looking up its own ID, and then other parts of the ID space.
    for (const DHTID& target : {dht.getLocalNode()->getID(), randomID(), randomID(), randomID()}) {
      network.run(dht, dht.getTaskFactory().createNodeLookupTask(target));
    }
    network.sent.clear();
  }

  for (size_t round = 0; round < 10; ++round) {
    const DHTID infoHash = randomID();
    const auto lookUp = [&](DHTInstance& dht) {
      const auto peers = std::make_shared<DefaultPeerStorage>(nullptr);
      network.run(dht, std::make_shared<DHTPeerLookupTask>(dht, infoHash, 6881, peers));
      return peers->countAllPeer();
    };
    const DHTInstance* nearest = std::ranges::min(dhts, {}, [&](const DHTInstance* dht) {
      DHTID distance;
      std::ranges::transform(dht->getLocalNode()->getID(), infoHash, distance.begin(),
                             std::bit_xor());
      return distance;
    });

    EXPECT_EQ(lookUp(*dhts[round * 97]), 0U) << round;
    EXPECT_EQ(nearest->getPeerAnnounceStorage().getPeers(infoHash).size(), 1U) << round;
    EXPECT_EQ(lookUp(*dhts[999 - round * 89]), 1U) << round;
  }
}

} // namespace
} // namespace korvo::test
