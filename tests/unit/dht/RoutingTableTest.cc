/*
 * Tests which nodes the routing table keeps, how it splits its buckets, and the exact bytes of the
 * file that stores it. The fixture fills one bucket and keeps pointers to its nodes, so a test can
 * make a node fail or drop it and then read the table's order back as a list of ports. The file
 * tests assemble the expected bytes from small helpers, and use them both to check what is written
 * and as input for reading.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/Exception.h"
#include "core/text/coding.h"
#include "dht/SimulatedNetwork.h"
#include "dht/routing/DHTBucket.h"
#include "dht/routing/DHTRoutingTable.h"
#include "dht/routing/routing_table_file.h"
#include "support/TempDir.h"

namespace korvo::test {
namespace {

using testing::ElementsAre;

std::vector<int> portsOf(const DHTNodes& nodes)
{
  std::vector<int> ports;
  for (const auto& node : nodes) {
    ports.push_back(node->getPort());
  }
  return ports;
}

/// A table with the local ID 00..., and the ports 1 to 8 filling the bucket of the upper half.
class FullFarBucket : public testing::Test {
protected:
  FullFarBucket()
  {
    for (uint8_t i = 1; i <= DHTBucket::K; ++i) {
      table.addNode(nodes.emplace_back(nodeAt(idOf(0x80, i), i)));
    }
  }

  // The key lies in the upper half, so that bucket's nodes come first, in the bucket's own order.
  std::vector<int> farPorts() const { return portsOf(table.getClosestKNodes(idOf(0x80))); }

  DHTRoutingTable table{idOf(0)};
  DHTNodes nodes;
};

TEST_F(FullFarBucket, ReplacesItsOldestNodeOnlyOnceThatIsBad)
{
  // The newcomer is refused after 0, 1, 2 and 3 timeouts. The fourth, at the end of the last
  // round, makes the oldest node bad.
  for (int failures = 0; failures < 4; ++failures) {
    EXPECT_FALSE(table.addNode(nodeAt(idOf(0x90), 9))) << failures;
    nodes.front()->timeout();
  }
  // A bad node is no longer given out, even before another takes its place.
  EXPECT_THAT(farPorts(), ElementsAre(2, 3, 4, 5, 6, 7, 8));
  EXPECT_TRUE(table.addNode(nodeAt(idOf(0x90), 9)));
  // A known ID with a new port replaces its old entry and moves to the end, so this works although
  // the bucket is full.
  EXPECT_TRUE(table.addNode(nodeAt(idOf(0x80, 3), 33)));
  EXPECT_THAT(farPorts(), ElementsAre(2, 4, 5, 6, 7, 8, 9, 33));
  EXPECT_FALSE(table.getNode(idOf(0x80, 3), SimulatedNetwork::ADDRESS, 3));
  EXPECT_EQ(table.getNumBucket(), 2);
}

TEST_F(FullFarBucket, DropsANodeOnlyForOneOfTheTwoNewestThatSpoke)
{
  table.addNode(nodeAt(idOf(0x90), 9));
  // Port 9 was merely heard of and does not count as a replacement, so nothing is dropped.
  table.dropNode(*nodes[0]);
  EXPECT_THAT(farPorts(), ElementsAre(1, 2, 3, 4, 5, 6, 7, 8));

  for (uint8_t i = 10; i <= 12; ++i) {
    // Refused for lack of room, yet remembered as a spare. Only the last two, 11 and 12, are kept.
    EXPECT_FALSE(table.addGoodNode(nodeAt(idOf(0x90, i), i)));
  }
  // The first drop brings in 12 and the second 11. For the third no spare is left, so port 3
  // stays.
  for (size_t i = 0; i < 3; ++i) {
    table.dropNode(*nodes[i]);
  }
  EXPECT_THAT(farPorts(), ElementsAre(3, 4, 5, 6, 7, 8, 12, 11));
}

TEST_F(FullFarBucket, GivesTheKeysOwnBucketFirstAndNeverTheLocalNode)
{
  EXPECT_FALSE(table.addGoodNode(nodeAt(idOf(0), 20)));
  table.addNode(nodeAt(idOf(0x10), 21));
  table.addNode(nodeAt(idOf(0x70), 22));
  // The near bucket gives 21 and 22, and the far one fills up the remaining six of eight places.
  EXPECT_THAT(portsOf(table.getClosestKNodes(idOf(0))), ElementsAre(21, 22, 1, 2, 3, 4, 5, 6));
}

TEST_F(FullFarBucket, NeedsARefreshAfterFifteenMinutes)
{
  table.addNode(nodeAt(idOf(0x10), 21));
  global::wallclock().advance(std::chrono::seconds(899));
  EXPECT_FALSE(table.getBucketFor(idOf(0x80)).needsRefresh());
  // The near bucket holds a single node and asks for a refresh before the time is up, unlike the
  // full one.
  EXPECT_TRUE(table.getBucketFor(idOf(0x10)).needsRefresh());
  global::wallclock().advance(std::chrono::seconds(1));
  EXPECT_TRUE(table.getBucketFor(idOf(0x80)).needsRefresh());
}

TEST(DHTRoutingTable, SplitsTowardsTheLocalIDIntoAscendingRanges)
{
  DHTRoutingTable table(idOf(0));
  for (uint8_t i = 1; i <= 9; ++i) {
    EXPECT_TRUE(table.addNode(nodeAt(idOf(0, i), i)));
  }
  // Twelve leading zero bits are common to all, and the thirteenth parts 1..7 from 8..9.
  const auto buckets = table.getBuckets();
  // The ninth node overfills the bucket, which is halved until the nodes part. Thirteen splits
  // leave 14 buckets, and the border lies between 0007ff... and 0008.
  ASSERT_EQ(buckets.size(), 14U);
  EXPECT_EQ(dht::toHex(buckets[0]->getMaxID()), "0007" + std::string(36, 'f'));
  EXPECT_EQ(buckets[1]->getMinID(), idOf(0, 8));
  for (size_t i = 0; i < buckets.size(); ++i) {
    EXPECT_TRUE(i == 0 || buckets[i - 1]->getMaxID() < buckets[i]->getMinID()) << i;
    EXPECT_TRUE(buckets[i]->isInRange(buckets[i]->getRandomNodeID())) << i;
  }
}

std::string zeros(size_t count)
{
  return std::string(count, '\0');
}

// The part of the header behind the first 16 bytes: the local ID aa00..., and the count in the
// last of four bytes.
std::string headerAfterTime(int count)
{
  return zeros(8) + "\xaa" + zeros(19) + zeros(4) + zeros(3) + static_cast<char>(count) + zeros(4);
}

// A record has 56 bytes whatever the address: 8 for its length and padding, 24 for the address
// filled up with zeros, 20 for the ID and 4 more zeros.
std::string record(const std::string& addressInHex, char id)
{
  const std::string address = util::fromHex(addressInHex);
  return static_cast<char>(address.size()) + zeros(7) + address + zeros(24 - address.size()) + id +
         zeros(19) + zeros(4);
}

TEST(RoutingTableFile, IsWrittenByteForByte)
{
  const TempDir dir;
  DHTRoutingTableSerializer serializer(AF_INET);
  serializer.setLocalNode(DHTNode(idOf(0xaa)));
  serializer.setNodes({nodeAt(idOf(1), 6881), std::make_shared<DHTNode>(idOf(2), "::1", 1)});
  serializer.serialize(dir / "table");

  const std::string file = readFile(dir / "table");
  EXPECT_EQ(util::toHex(file.substr(0, 8)), "b7c4020000000003");
  // The 8 bytes skipped here hold the time, which differs from run to run. The IPv6 node does not
  // fit the IPv4 table, but is still counted and written with a zeroed address.
  EXPECT_EQ(file.substr(16),
            headerAfterTime(2) + record("7f0000011ae1", 1) + record("000000000000", 2));
  EXPECT_THROW(serializer.serialize(dir / "missing/table"), DlAbortEx);
}

TEST(RoutingTableFile, YieldsTheUsableRecordsOfItsFamilyOrNothing)
{
  const TempDir dir;
  const std::string body = zeros(8) + headerAfterTime(3) + record("000000000000", 1) +
                           record("7f0000011ae1", 2) + record(std::string(31, '0') + "10050", 3);
  for (const char* magic : {"b7c4020000000002", "b7c4020000000003"}) {
    for (const auto& [family, port] : {std::pair{AF_INET, 6881}, {AF_INET6, 80}}) {
      DHTRoutingTableDeserializer stored(family);
      stored.deserialize(dir.write("table", util::fromHex(magic) + body));
      EXPECT_EQ(stored.getLocalNode()->getID(), idOf(0xaa));
      EXPECT_THAT(portsOf(stored.getNodes()), ElementsAre(port));
    }
  }

  for (const std::string& damaged :
       {std::string(), util::fromHex("b7c4020100000003") + body,
        util::fromHex("b7c4020000000003") + body.substr(0, body.size() - 1)}) {
    DHTRoutingTableDeserializer stored(AF_INET);
    EXPECT_THROW(stored.deserialize(dir.write("table", damaged)), DlAbortEx);
    // Even the file that lacks just its last byte leaves no partial result behind.
    EXPECT_FALSE(stored.getLocalNode());
    EXPECT_TRUE(stored.getNodes().empty());
  }
}

} // namespace
} // namespace korvo::test
