/*
 * Checks when seeding ends, by share ratio or by elapsed time, on the fixture's 20-byte torrent
 * and its adjustable clock.
 */
#include "bittorrent/swarm/SeedCriteria.h"

#include "bittorrent/swarm/SwarmFixture.h"

namespace korvo {
namespace {

using namespace std::chrono_literals;
using Seeding = test::SwarmFixture;

TEST_F(Seeding, RatioCountsTheUploadsOfEarlierSessions)
{
  const ShareRatioSeedCriteria criteria(1.5, context_, pieces_, runtime_);
  EXPECT_TRUE(criteria.evaluate()) << "there is nothing to share";

  pieces_->markAllPiecesDone();
  // A ratio of 1.5 on 20 bytes asks for 30. Here 12 + 17 = 29 falls short, and one more byte
  // reaches it.
  runtime_->setUploadLengthAtStartup(12);
  context_->updateUploadLength(17);
  EXPECT_FALSE(criteria.evaluate());
  context_->updateUploadLength(1);
  EXPECT_TRUE(criteria.evaluate());
}

TEST_F(Seeding, EndsWithTheFirstTimeThatHasPassedSinceItBegan)
{
  UnionSeedCriteria criteria;
  // The longest possible time must neither overflow nor end the seeding.
  criteria.addSeedCriteria(std::make_unique<TimeSeedCriteria>(std::chrono::seconds::max()));
  criteria.addSeedCriteria(std::make_unique<TimeSeedCriteria>(30s));
  wait(100s);
  // Restarts the count, so the 100 seconds before it are ignored.
  criteria.reset();
  wait(29s);
  EXPECT_FALSE(criteria.evaluate());
  wait(1s);
  EXPECT_TRUE(criteria.evaluate());
}

} // namespace
} // namespace korvo
