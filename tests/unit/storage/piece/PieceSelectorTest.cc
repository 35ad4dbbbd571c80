/*
 * Tests how the next piece is chosen from a bitfield of candidates, where piece 0 is the highest
 * bit of the first byte. The rarest-first choice is compared with a plain walk over the
 * statistics, while the priority list, its fallback and the parsing of priority ranges are checked
 * against fixed answers.
 */
#include "storage/piece/PieceSelector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "storage/model/FileEntry.h"
#include "storage/piece/PieceStatMan.h"
#include "storage/piece/piece_ranges.h"

namespace korvo {
namespace {

using Bits = std::vector<uint8_t>;

TEST(RarestPieceSelector, ChoosesAsAWalkThroughTheWholeOrderWould)
{
  constexpr size_t count = 500;
  std::mt19937 random(1);
  const auto randomBits = [&](unsigned oneIn) {
    Bits bits((count + 7) / 8);
    for (size_t i = 0; i < count; ++i) {
      bits[i / 8] |= static_cast<uint8_t>(random() % oneIn == 0 ? 0x80U >> i % 8 : 0);
    }
    return bits;
  };
  const auto stats = std::make_shared<PieceStatMan>(count, true);
  const RarestPieceSelector selector(stats);
  for (int step = 0; step < 400; ++step) {
    stats->addPieceStats(randomBits(2));
    stats->subtractPieceStats(randomBits(8));
    stats->updatePieceStats(randomBits(8), randomBits(8));
    const Bits wanted = randomBits(2);
    stats->setWanted(wanted);
    // Even steps offer about half of the pieces and odd steps about one in a hundred, so that both
    // dense and nearly empty candidates occur.
    Bits candidates = randomBits(step % 2 == 0 ? 2 : 100);
    // Candidates stay within the wanted pieces that the statistics were told of.
    std::ranges::transform(candidates, wanted, candidates.begin(), std::bit_and());

    std::optional<size_t> expected;
    for (const size_t piece : stats->getOrder()) {
      if ((candidates[piece / 8] & 0x80U >> piece % 8) != 0 &&
          (!expected || stats->getCounts()[piece] < stats->getCounts()[*expected])) {
        expected = piece;
      }
    }
    ASSERT_EQ(selector.select(candidates, count), expected) << step;
  }
}

TEST(PriorityPieceSelector, ServesItsListAndThenTheEndOfTheLongestRun)
{
  PriorityPieceSelector selector(std::make_unique<LongestSequencePieceSelector>());
  selector.setPriorityPieces({5, 0});
  EXPECT_EQ(selector.select(Bits{0b10000110, 0}, 10), 5U);
  // Neither 5 nor 0 is offered. Runs 2 to 4 and 7 to 9 are equally long, and the first one wins.
  EXPECT_EQ(selector.select(Bits{0b00111001, 0b11000000}, 10), 4U);
  // Bits past the count of 10 do not lengthen the run 7 to 9.
  EXPECT_EQ(selector.select(Bits{0b00110001, 0b11111111}, 10), 9U);
  EXPECT_EQ(selector.select(Bits{0, 0}, 10), std::nullopt);
}

TEST(PrioritizedPieces, CoverTheEndsOfEveryFileThatHasBytes)
{
  const FileEntries files{std::make_shared<FileEntry>("a", 10'000, 0),
                          std::make_shared<FileEntry>("b", 0, 10'000),
                          std::make_shared<FileEntry>("c", 5'000, 10'000)};
  const std::pair<std::string_view, std::vector<size_t>> cases[] = {
      {"head=1K", {0, 2}}, {"tail=1K", {2, 3}}, {"tail,head", {0, 1, 2, 3}}, {"head=0", {}}};
  // The 1K head of "c" starts at byte 10000, in piece 2; its tail ends in piece 3.
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(util::parsePrioritizePieceRange(text, files, 4096), expected) << text;
  }
}

} // namespace
} // namespace korvo
