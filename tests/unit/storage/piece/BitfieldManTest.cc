/*
 * Tests the block bookkeeping of BitfieldMan in two ways. The first test applies the same random
 * operations to a BitfieldMan and to a plain list of records, and compares their answers after
 * each step. The second gives small hand-written layouts to the three searches for a start block
 * and expects exact indexes, where the first accepts any free block from them.
 */
#include "storage/piece/BitfieldMan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace korvo {
namespace {

constexpr int32_t LENGTH = 10;

/// One record for each block, and every answer worked out from scratch.
struct Model {
  struct Block {
    int64_t length = LENGTH;
    bool done = false;
    bool used = false;
    bool inFilter = false;
  };

  void expectSameAs(const BitfieldMan& man) const
  {
    int64_t completed = 0;
    int64_t filteredCompleted = 0;
    int64_t filteredTotal = 0;
    std::vector<size_t> missing;
    std::vector<size_t> unused;
    std::vector<uint8_t> missingBits(man.getBitfieldLength());
    for (size_t i = 0; i < blocks.size(); ++i) {
      const Block& block = blocks[i];
      // With the filter off each block counts as selected. The filtered total does not follow
      // this: it sums the blocks in the filter, whether that is on or not.
      const bool selected = !filterOn || block.inFilter;
      completed += block.done ? block.length : 0;
      filteredCompleted += block.done && selected ? block.length : 0;
      filteredTotal += block.inFilter ? block.length : 0;
      if (selected && !block.done) {
        missing.push_back(i);
        // Block 0 is the highest bit of byte 0, so block 9 is 0x80 >> 1 = 0x40 in byte 1.
        missingBits[i / 8] |= static_cast<uint8_t>(0x80U >> i % 8);
        if (!block.used) {
          unused.push_back(i);
        }
      }
    }
    EXPECT_EQ(man.getCompletedLength(), completed);
    EXPECT_EQ(man.getOffsetCompletedLength(0, INT64_MAX), completed);
    EXPECT_EQ(man.getFilteredCompletedLength(), filteredCompleted);
    EXPECT_EQ(man.getFilteredTotalLength(), filteredTotal);
    EXPECT_EQ(man.countMissingBlock(), missing.size());
    EXPECT_EQ(man.isAllBitSet(), completed == man.getTotalLength());
    EXPECT_EQ(man.isFilteredAllBitSet(), missing.empty());
    EXPECT_EQ(man.getFirstMissingIndex(),
              missing.empty() ? std::nullopt : std::optional(missing.front()));
    std::vector<size_t> found;
    man.getFirstNMissingUnusedIndex(found, blocks.size());
    EXPECT_EQ(found, unused);
    std::vector<uint8_t> bits(missingBits.size());
    EXPECT_EQ(man.getAllMissingIndexes(bits), !missing.empty());
    EXPECT_EQ(bits, missingBits);
    // The searches may choose different blocks, so a result passes if it is missing and unused,
    // and no result passes if there is no such block. The binary search relies on `unused` being
    // in ascending order, as the loop above builds it.
    for (const auto index :
         {man.getSparseMissingUnusedIndex(1, {}), man.getInorderMissingUnusedIndex(1, {}),
          man.getGeomMissingUnusedIndex(1, {}, 1.5, 0)}) {
      EXPECT_TRUE(index ? std::ranges::binary_search(unused, *index) : unused.empty());
    }
  }

  std::vector<Block> blocks;
  bool filterOn = false;
};

TEST(BitfieldMan, AgreesWithANaiveModelUnderRandomOperations)
{
  std::mt19937 random(1);
  // The sizes lie on both sides of a byte and of a 64-bit word. The total is 3 bytes short, so the
  // last block has 7.
  for (const size_t count : {1, 7, 8, 63, 64, 65, 200}) {
    BitfieldMan man(LENGTH, static_cast<int64_t>(count) * LENGTH - 3);
    Model model{std::vector<Model::Block>(count)};
    model.blocks.back().length -= 3;
    for (int step = 0; step < 1000 && !HasFailure(); ++step) {
      const size_t first = random() % count;
      const size_t last = first + random() % (count - first);
      // The range starts one byte into block `first` and ends two bytes into block `last`; a block
      // touched in part counts whole. With 2 and 4, bytes 21 to 41 touch blocks 2, 3 and 4.
      const auto offset = static_cast<int64_t>(first) * LENGTH + 1;
      const auto length = static_cast<int64_t>(last - first) * LENGTH + 1;
      const auto set = [&](bool Model::Block::*bit, size_t begin, size_t end, bool on) {
        for (size_t i = begin; i < end; ++i) {
          model.blocks[i].*bit = on;
        }
      };
      const bool on = random() % 2 == 0;
      switch (random() % 8) {
      case 0:
        on ? man.setBitRange(first, last) : man.unsetBitRange(first, last);
        set(&Model::Block::done, first, last + 1, on);
        break;
      case 1:
        on ? man.setAllBit() : man.clearAllBit();
        set(&Model::Block::done, 0, count, on);
        break;
      case 2:
        on ? man.addFilter(offset, length) : man.removeFilter(offset, length);
        set(&Model::Block::inFilter, first, last + 1, on);
        break;
      case 3:
        man.addNotFilter(offset, length);
        set(&Model::Block::inFilter, 0, first, true);
        set(&Model::Block::inFilter, last + 1, count, true);
        break;
      case 4:
        on ? man.enableFilter() : man.disableFilter();
        model.filterOn = on;
        break;
      case 5: {
        std::vector<uint8_t> bits(man.getBitfieldLength());
        for (size_t i = 0; i < count; ++i) {
          model.blocks[i].done = random() % 2 == 0;
          // A new bitfield clears the use marks too, while setAllBit and clearAllBit leave them.
          model.blocks[i].used = false;
          bits[i / 8] |= static_cast<uint8_t>(model.blocks[i].done ? 0x80U >> i % 8 : 0);
        }
        man.setBitfield(bits);
        break;
      }
      default:
        on ? man.setUseBit(first) : man.unsetUseBit(first);
        model.blocks[first].used = on;
      }
      model.expectSameAs(man);
    }
  }
}

TEST(BitfieldMan, FindsWhereANewConnectionShouldStart)
{
  constexpr std::nullopt_t none = std::nullopt;
  const struct {
    std::string_view blocks; // Completed, in Use, Ignored or free.
    int64_t minSplitBlocks;
    std::optional<size_t> sparse, inorder, geom;
  } cases[] = {
      {"", 1, none, none, none},    {".", 9, 0, 0, 0},           {"C.......", 9, 1, 1, 1},
      {"U.......", 4, 4, 4, 1},     {"U.......", 5, none, 5, 1}, {"U....C..", 9, 6, 6, 1},
      {"II.C...", 9, 4, 2, 2},      {"UUUU.U.", 1, 4, 4, 4},     {"UUUU.U.", 2, none, none, none},
      {"CUI", 1, none, none, none},
  };
  // In "U......." blocks 1 to 7 are free. The sparse search expects 4, which leaves four blocks:
  // enough for a minimum of 4, not of 5. The in-order search goes that minimum past the busy
  // block, to 4 or 5. Behind a completed block, as in "C.......", the minimum does not matter.
  for (const auto& c : cases) {
    BitfieldMan man(LENGTH, std::ssize(c.blocks) * LENGTH);
    BitfieldMan ignore = man;
    for (size_t i = 0; i < c.blocks.size(); ++i) {
      if (c.blocks[i] == 'U') {
        man.setUseBit(i);
      } else if (c.blocks[i] != '.') {
        (c.blocks[i] == 'C' ? man : ignore).setBit(i);
      }
    }
    const int64_t minSplit = c.minSplitBlocks * LENGTH;
    const ByteView ignored = ignore.getBitfield();
    EXPECT_EQ(man.getSparseMissingUnusedIndex(minSplit, ignored), c.sparse) << c.blocks;
    EXPECT_EQ(man.getInorderMissingUnusedIndex(minSplit, ignored), c.inorder) << c.blocks;
    EXPECT_EQ(man.getGeomMissingUnusedIndex(minSplit, ignored, 1.5, 0), c.geom) << c.blocks;
  }
}

} // namespace
} // namespace korvo
