/*
 * Pins down the bit order and then compares the fast scans with a plain walk over single bits. The
 * lengths from 0 to 200 include those that end inside a byte or a word.
 */
#include "core/bitfield.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace korvo {
namespace {

TEST(Bitfield, BitZeroIsTheHighestOfTheFirstByte)
{
  std::vector<uint8_t> bytes(2);
  bitfield::flipBit(bytes, 0);
  // Bit 14 is the seventh of the second byte, 0x80 >> 6 = 0x02. With a length of 14 it lies just
  // outside and is not counted.
  bitfield::flipBit(bytes, 14);
  EXPECT_THAT(bytes, testing::ElementsAre(0x80, 0x02));
  EXPECT_TRUE(bitfield::test(bytes, 15, 14));
  EXPECT_EQ(bitfield::countSetBit(bytes, 14), 1U);
}

TEST(Bitfield, ScansByWordsAgreeWithSingleBitsAtEveryLength)
{
  std::mt19937 random;
  for (size_t nbits = 0; nbits <= 200; ++nbits) {
    const auto randomBytes = [&] {
      std::vector<uint8_t> bytes(bitfield::byteCount(nbits));
      // The unused bits of the last byte are random too, so a scan that reads past nbits gives
      // itself away.
      std::ranges::generate(bytes, [&] { return static_cast<uint8_t>(random()); });
      return bytes;
    };
    const auto a = randomBytes();
    const auto b = randomBytes();
    const auto c = randomBytes();
    const auto bits = ~expr::array(a) & (expr::array(b) | expr::array(c));

    std::vector<size_t> expected;
    std::optional<size_t> next;
    // Walking from the end makes `next` the first set bit at or after i.
    for (size_t i = nbits; i-- > 0;) {
      if (!bitfield::test(a, nbits, i) &&
          (bitfield::test(b, nbits, i) || bitfield::test(c, nbits, i))) {
        expected.insert(expected.begin(), i);
        next = i;
      }
      ASSERT_EQ(bitfield::getFirstSetBitIndex(bits, nbits, i), next) << nbits << " bits";
    }
    ASSERT_EQ(bitfield::getFirstSetBitIndex(bits, nbits, nbits), std::nullopt);
    ASSERT_EQ(bitfield::countSetBit(bits, nbits), expected.size()) << nbits << " bits";

    // Both limits are worked out before the loop shortens `expected`.
    for (const size_t limit : {nbits, expected.size() / 2}) {
      expected.resize(std::min(limit, expected.size()));
      std::vector<size_t> found;
      ASSERT_EQ(bitfield::getFirstNSetBitIndex(std::back_inserter(found), limit, bits, nbits),
                expected.size());
      ASSERT_EQ(found, expected) << nbits << " bits";
    }
  }
}

} // namespace
} // namespace korvo
