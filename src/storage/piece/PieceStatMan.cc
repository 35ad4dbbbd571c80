/*
 * Counts how many peers have each piece and finds the rarest candidate. A change of count takes a
 * wanted piece out of its level, adjusts the number and files it again. findRarest compares few
 * candidates directly and turns to the levels once there are many; both ways prefer the lower
 * count, then the lower rank.
 */
#include "storage/piece/PieceStatMan.h"

#include <algorithm>
#include <climits>
#include <numeric>
#include <utility>

#include "core/arithmetic.h"
#include "core/bitfield.h"
#include "core/crypto/random.h"

namespace korvo {

namespace {

/// Pieces with this count or a higher one are in no level.
constexpr size_t NUM_LEVELS = 64;
/// Up to this many candidates are simply compared with each other.
constexpr size_t FEW_CANDIDATES = 64;

} // namespace

PieceStatMan::PieceStatMan(size_t numPieces, bool randomShuffle)
    : order_(numPieces), ranks_(numPieces), counts_(numPieces), wanted_(numPieces),
      levels_(NUM_LEVELS)
{
  std::iota(order_.begin(), order_.end(), 0);
  if (randomShuffle) {
    std::shuffle(order_.begin(), order_.end(), SimpleRandomizer::getInstance());
  }
  // ranks_ is the inverse of order_: order 2, 0, 1 gives ranks 1, 2, 0. The rank must be set
  // before setWanted, which files the piece under it.
  for (uint32_t rank = 0; rank < numPieces; ++rank) {
    ranks_[order_[rank]] = rank;
    setWanted(order_[rank], true);
  }
}

bool PieceStatMan::fits(ByteView bitfield) const noexcept
{
  return bitfield.size() == bitfield::byteCount(counts_.size());
}

// Files the piece under its present count, or takes it out if it is there. The count must
// therefore not change while the piece is filed.
void PieceStatMan::toggleInLevel(size_t index)
{
  const auto count = static_cast<size_t>(counts_[index]);
  if (count >= NUM_LEVELS) {
    return;
  }
  Level& level = levels_[count];
  const size_t rank = ranks_[index];
  level.ranks.resize(bitfield::byteCount(counts_.size()));
  bitfield::flipBit(level.ranks, rank);
  if (bitfield::test(level.ranks, counts_.size(), rank)) {
    level.lowestRank = level.size++ == 0 ? rank : std::min(level.lowestRank, rank);
  } else if (--level.size > 0 && rank == level.lowestRank) {
    // The lowest rank has just left, so the next one lies above it, and a size above 0 means that
    // there is one.
    level.lowestRank =
        *bitfield::getFirstSetBitIndex(expr::array(level.ranks), counts_.size(), rank);
  }
}

void PieceStatMan::addTo(size_t index, int delta)
{
  const bool wanted = wanted_[index];
  // Must come before the count changes, or the bit would be flipped in the wrong level. An
  // unwanted piece is in no level, and only its count changes.
  setWanted(index, false);
  counts_[index] = std::max(0, saturatingAdd(counts_[index], delta));
  setWanted(index, wanted);
}

template <typename Bits>
void PieceStatMan::addToAll(const Bits& pieces, int delta)
{
  for (auto index = bitfield::getFirstSetBitIndex(pieces, counts_.size()); index;
       index = bitfield::getFirstSetBitIndex(pieces, counts_.size(), *index + 1)) {
    addTo(*index, delta);
  }
}

void PieceStatMan::addPieceStats(size_t index)
{
  if (index < counts_.size()) {
    addTo(index, 1);
  }
}

void PieceStatMan::addPieceStats(ByteView bitfield)
{
  if (fits(bitfield)) {
    addToAll(expr::array(bitfield), 1);
  }
}

void PieceStatMan::subtractPieceStats(ByteView bitfield)
{
  if (fits(bitfield)) {
    addToAll(expr::array(bitfield), -1);
  }
}

void PieceStatMan::updatePieceStats(ByteView newBitfield, ByteView oldBitfield)
{
  if (fits(newBitfield) && fits(oldBitfield)) {
    addToAll(expr::array(newBitfield) & ~expr::array(oldBitfield), 1);
    addToAll(expr::array(oldBitfield) & ~expr::array(newBitfield), -1);
  }
}

void PieceStatMan::setWanted(size_t index, bool wanted)
{
  if (wanted_[index] != wanted) {
    wanted_[index] = wanted;
    toggleInLevel(index);
  }
}

void PieceStatMan::setWanted(ByteView bitfield)
{
  for (size_t index = 0; index < counts_.size(); ++index) {
    setWanted(index, bitfield::test(bitfield, counts_.size(), index));
  }
}

std::optional<size_t> PieceStatMan::findInLevels(ByteView candidates) const
{
  const size_t count = counts_.size();
  // Levels go by rising count and bits by rising rank, so the first candidate met is the one that
  // a full comparison would choose.
  for (const Level& level : levels_) {
    if (level.size == 0) {
      continue;
    }
    const auto ranks = expr::array(level.ranks);
    for (std::optional rank = level.lowestRank; rank;
         rank = bitfield::getFirstSetBitIndex(ranks, count, *rank + 1)) {
      if (bitfield::test(candidates, count, order_[*rank])) {
        return order_[*rank];
      }
    }
  }
  return std::nullopt;
}

std::optional<size_t> PieceStatMan::findRarest(ByteView candidates) const
{
  const auto bits = expr::array(candidates);
  std::optional<size_t> rarest;
  std::pair<int, uint32_t> lowest{INT_MAX, 0};
  size_t seen = 0;
  for (auto index = bitfield::getFirstSetBitIndex(bits, counts_.size()); index;
       index = bitfield::getFirstSetBitIndex(bits, counts_.size(), *index + 1)) {
    // Among many candidates, one soon turns up in the levels, unless all are very common.
    if (++seen == FEW_CANDIDATES) {
      // Tried once, at the 64th candidate. Nothing found means that every candidate has a count of
      // 64 or more, so the comparison goes on from where it was.
      if (const auto found = findInLevels(candidates)) {
        return found;
      }
    }
    if (const std::pair key{counts_[*index], ranks_[*index]}; key < lowest) {
      lowest = key;
      rarest = index;
    }
  }
  return rarest;
}

} // namespace korvo
