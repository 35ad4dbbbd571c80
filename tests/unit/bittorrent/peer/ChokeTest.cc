#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "bittorrent/peer/BtLeecherStateChoke.h"
#include "bittorrent/peer/BtSeederStateChoke.h"

namespace korvo {
namespace {

using namespace std::chrono_literals;

/// Six connected, interested peers, each faster than the one before, and one still connecting.
class ChokeTest : public testing::Test {
protected:
  ChokeTest()
  {
    for (size_t i = 0; i < 6; ++i) {
      auto peer = std::make_shared<Peer>("192.0.2.1", 1000 + i);
      peer->allocateSessionResource(16, 16);
      peer->peerInterested(true);
      peer->updateDownload(10000 * (i + 1));
      peer->updateUploadSpeed(10000 * (i + 1));
      peers.push_back(peer);
      all.insert(peer);
    }
    all.insert(std::make_shared<Peer>("192.0.2.2", 1));
    global::wallclock().advance(1s);
  }
  ~ChokeTest() override { global::wallclock().reset(); }

  /// For each peer: 'o' if it is unchoked optimistically, 'u' if regularly, else '-'.
  [[nodiscard]] std::string verdicts() const
  {
    std::string text;
    for (const auto& peer : peers) {
      text += peer->optUnchoking() ? 'o' : peer->shouldBeChoking() ? '-' : 'u';
    }
    return text;
  }

  std::vector<std::shared_ptr<Peer>> peers;
  PeerSet all;
};

TEST_F(ChokeTest, ALeecherRewardsTheFastestAndTriesOneMore)
{
  peers[5]->snubbing(true);
  peers[1]->peerInterested(false);
  // Only a choked peer is tried.
  for (const size_t i : {2, 3, 4}) {
    peers[i]->amChoking(false);
  }
  BtLeecherStateChoke choker;
  choker.executeChoke(all);
  EXPECT_EQ(verdicts(), "o-uuu-");

  // Having earned a regular place, the peer passes its chance on.
  peers[0]->updateDownload(35000);
  choker.executeChoke(all);
  EXPECT_EQ(verdicts(), "u--uo-");
}

TEST_F(ChokeTest, ASeederPrefersRecentlyUnchokedPeersAndServesFourInEveryThirdRound)
{
  peers[0]->amChoking(false);
  BtSeederStateChoke choker;
  for (int round = 0; round < 2; ++round) {
    choker.executeChoke(all);
    std::string text = verdicts();
    EXPECT_EQ(std::ranges::count(text, 'o'), 1);
    std::ranges::replace(text, 'o', '-');
    EXPECT_EQ(text, "u---uu");
  }
  for (const auto& peer : peers) {
    peer->optUnchoking(false);
  }
  choker.executeChoke(all);
  EXPECT_EQ(verdicts(), "u--uuu");
}

} // namespace
} // namespace korvo
