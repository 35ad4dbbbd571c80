/*
 * Follows peers through the store: offered, checked out under an id, returned, and then perhaps
 * remembered as dropped or refused as banned. The tests tell peers apart by port, as peerAt gives
 * them one shared address, and they move the global clock with wait instead of sleeping. A last
 * test covers the peer limits of BtRuntime.
 */
#include "bittorrent/swarm/SwarmFixture.h"

namespace korvo {
namespace {

using namespace std::chrono_literals;

class PeerStore : public test::SwarmFixture {
protected:
  static std::shared_ptr<Peer> peerAt(int port, bool incoming = false)
  {
    return std::make_shared<Peer>("10.0.0.1", port, incoming);
  }

  void connectAndLeave(const std::shared_ptr<Peer>& peer, bool gracefully)
  {
    // The store must hand back the very object it was given, since the peer is changed below
    // before it is returned.
    ASSERT_EQ(peers_->addAndCheckoutPeer(peer, 1), peer);
    peer->allocateSessionResource(16, 20);
    peer->setDisconnectedGracefully(gracefully);
    peers_->returnPeer(peer);
  }
};

TEST_F(PeerStore, KeepsTheFirstPeersUpToItsCapacity)
{
  // Port 1 is offered twice, and the checkout below shows that the first object was kept.
  std::vector<std::shared_ptr<Peer>> offered = {peerAt(1)};
  for (int port = 1; port <= 520; ++port) {
    offered.push_back(peerAt(port));
  }
  peers_->addPeer(offered);
  EXPECT_EQ(peers_->countAllPeer(), 512U);
  EXPECT_FALSE(peers_->addPeer(peerAt(1000)));

  EXPECT_EQ(peers_->checkoutPeer(7), offered[0]);
  EXPECT_EQ(offered[0]->getCuid(), 7);
  // Port 512 is already known, but 513 found no room earlier. Checking out one peer has made a
  // place for it.
  EXPECT_FALSE(peers_->addPeer(peerAt(512)));
  EXPECT_TRUE(peers_->addPeer(peerAt(513)));
}

TEST_F(PeerStore, KnowsAPeerByItsInitialPortUntilItIsReturned)
{
  ASSERT_TRUE(peers_->addPeer(peerAt(1)));
  const auto incoming = peerAt(1, true);
  EXPECT_EQ(peers_->addAndCheckoutPeer(incoming, 7), incoming);
  EXPECT_EQ(peers_->checkoutPeer(8), nullptr);

  // The store goes on knowing the peer by port 1. An equal address is therefore refused, and
  // returning a different object with that address does not release it.
  incoming->setPort(6881);
  EXPECT_EQ(peers_->addAndCheckoutPeer(peerAt(1), 8), nullptr);
  peers_->returnPeer(peerAt(1));
  EXPECT_FALSE(peers_->addPeer(peerAt(1)));

  peers_->returnPeer(incoming);
  EXPECT_EQ(incoming->getCuid(), 0);
  EXPECT_TRUE(peers_->addPeer(peerAt(1)));
}

TEST_F(PeerStore, RemembersTheLastFiftyOutgoingPeersThatLeftGracefully)
{
  // Sixty departures leave ports 60 down to 11, newest first. Port 30 then moves to the front
  // without a second entry, and the last two calls add nothing.
  for (int port = 1; port <= 60; ++port) {
    connectAndLeave(peerAt(port), true);
  }
  connectAndLeave(peerAt(30), true);
  connectAndLeave(peerAt(100), false);
  connectAndLeave(peerAt(101, true), true);

  const auto& dropped = peers_->getDroppedPeers();
  ASSERT_EQ(dropped.size(), 50U);
  EXPECT_EQ(dropped.front()->getPort(), 30);
  EXPECT_EQ(dropped.back()->getPort(), 11);
}

TEST_F(PeerStore, RunsAChokeRoundAsSoonAsAnUploadSlotIsFree)
{
  const auto served = peers_->addAndCheckoutPeer(peerAt(1), 1);
  served->allocateSessionResource(16, 20);
  served->amChoking(false);
  served->peerInterested(true);
  ASSERT_TRUE(peers_->chokeRoundIntervalElapsed());

  // Giving back an unchoked, interested peer starts a round at once, so the ten seconds count from
  // here.
  peers_->returnPeer(served);
  wait(9s);
  EXPECT_FALSE(peers_->chokeRoundIntervalElapsed());
  wait(1s);
  EXPECT_TRUE(peers_->chokeRoundIntervalElapsed());
}

TEST_F(PeerStore, BansAnAddressForTwoToTenMinutes)
{
  peers_->addBadPeer("10.0.0.1");
  wait(119s);
  EXPECT_FALSE(peers_->addPeer(peerAt(1)));
  // 119 s + 481 s make ten minutes, the longest ban. Lengths in between may vary, so just the two
  // ends are checked.
  wait(481s);
  EXPECT_TRUE(peers_->addPeer(peerAt(1)));
}

TEST(BtRuntime, DerivesTheMinimumOfPeersFromTheMaximum)
{
  // The minimum is four fifths rounded down, as 55 gives 44 and 2 gives 1, except that 1 stays 1.
  // INT32_MAX shows that the product must not overflow.
  for (const auto& [max, min] :
       {std::pair(0, 0), {1, 1}, {2, 1}, {55, 44}, {INT32_MAX, 1717986917}}) {
    BtRuntime runtime;
    runtime.setMaxPeers(max);
    EXPECT_EQ(runtime.getMinPeers(), min);
    EXPECT_TRUE(runtime.wantsPeers());
  }
}

} // namespace
} // namespace korvo
