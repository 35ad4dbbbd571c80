/*
 * Tracks which fixed-length blocks of a download are completed, in use or inside a filter, and
 * picks the blocks to fetch next. The three bit sets are indexed alike, and counters of completed
 * and filtered blocks follow their changes, so totals need no scan. Searches go through missing()
 * or missingUnused(), whose FreeBlocks combines the live sets as it is read. reset() sizes the
 * sets and drops the filter, which narrows searches only after enableFilter().
 */
#include "storage/piece/BitfieldMan.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "core/arithmetic.h"
#include "core/bitfield.h"

namespace korvo {

/// The blocks that are not completed and, where those sets are given, inside `filter`, among
/// `offered`, not `used` and not in `ignore`. Computed as it is read.
struct BitfieldMan::FreeBlocks {
  template <typename Read>
  [[nodiscard]] auto combine(Read read) const noexcept
  {
    auto bits = ~read(completed);
    for (const ByteView required : {filter, offered}) {
      // An empty set means no restriction, so callers that depend on a peer's bitfield check its
      // size first; an empty one would otherwise count as offering every block.
      bits &= required.empty() ? bits : read(required);
    }
    for (const ByteView excluded : {used, ignore}) {
      bits &= excluded.empty() ? bits : ~read(excluded);
    }
    return bits;
  }
  uint8_t operator[](size_t index) const noexcept
  {
    return static_cast<uint8_t>(combine([=](ByteView bytes) -> unsigned { return bytes[index]; }));
  }
  [[nodiscard]] uint64_t word(size_t index) const noexcept
  {
    return combine([=](ByteView bytes) { return expr::array(bytes).word(index); });
  }

  [[nodiscard]] bool contains(size_t index) const noexcept
  {
    return bitfield::test(*this, count, index);
  }
  [[nodiscard]] std::optional<size_t> first(size_t from = 0) const noexcept
  {
    return bitfield::getFirstSetBitIndex(*this, count, from);
  }
  /// One past the last block of the run that `index` lies in.
  [[nodiscard]] size_t endOfRun(size_t index) const noexcept
  {
    return bitfield::getFirstSetBitIndex(expr::UnExpr<FreeBlocks>{*this}, count, index)
        .value_or(count);
  }
  /// Returns whether there is any.
  bool copyTo(MutableByteView out) const noexcept
  {
    // The size of `out` bounds the reads, so it must not exceed that of the bit sets.
    size_t index = 0;
    for (; index + sizeof(uint64_t) <= out.size(); index += sizeof(uint64_t)) {
      const uint64_t bits = word(index);
      std::memcpy(&out[index], &bits, sizeof bits);
    }
    for (; index < out.size(); ++index) {
      out[index] = (*this)[index];
    }
    if (!out.empty()) {
      // The complement turns clear spare bits behind the last block into ones. With 10 blocks, six
      // bits of the second byte belong to no block and are cleared here.
      out.back() &= bitfield::lastByteMask(count);
    }
    return bitfield::getFirstSetBitIndex(expr::array(out), count).has_value();
  }

  // missing() fills the leading members by position, so their order matters.
  size_t count;
  ByteView completed;
  ByteView filter;
  ByteView offered{};
  ByteView used{};
  ByteView ignore{};
};

namespace {

void fill(std::vector<uint8_t>& bits, size_t count) noexcept
{
  std::ranges::fill(bits, 0xff);
  if (!bits.empty()) {
    bits.back() = bitfield::lastByteMask(count);
  }
}

} // namespace

BitfieldMan::BitfieldMan(int32_t blockLength, int64_t totalLength)
{
  reset(blockLength, totalLength);
}

void BitfieldMan::reset(int32_t blockLength, int64_t totalLength)
{
  blockLength_ = blockLength;
  totalLength_ = totalLength;
  blocks_ = blockLength > 0 && totalLength > 0
                ? static_cast<size_t>(ceilDiv<int64_t>(totalLength, blockLength))
                : 0;
  completed_.assign(bitfield::byteCount(blocks_), 0);
  used_.assign(completed_.size(), 0);
  numCompleted_ = 0;
  clearFilter();
}

int32_t BitfieldMan::getLastBlockLength() const noexcept
{
  // Subtracting 1 first keeps a full last block full: length 8 in blocks of 4 gives 7 % 4 + 1 = 4,
  // and length 10 gives 2.
  return blocks_ == 0 ? 0 : static_cast<int32_t>((totalLength_ - 1) % blockLength_ + 1);
}

int32_t BitfieldMan::getBlockLength(size_t index) const noexcept
{
  if (index >= blocks_) {
    return 0;
  }
  return index + 1 == blocks_ ? getLastBlockLength() : blockLength_;
}

size_t BitfieldMan::blockAt(int64_t offset) const noexcept
{
  return static_cast<size_t>(offset / blockLength_);
}

// `withLastBlock` says that the possibly shorter last block is among the `count` blocks, so
// `count` is then at least 1. For length 10 in blocks of 4, all three blocks give 2 * 4 + 2 = 10.
int64_t BitfieldMan::lengthOf(size_t count, bool withLastBlock) const noexcept
{
  const auto fullBlocks = static_cast<int64_t>(withLastBlock ? count - 1 : count);
  return fullBlocks * blockLength_ + (withLastBlock ? getLastBlockLength() : 0);
}

void BitfieldMan::recount() noexcept
{
  numCompleted_ = bitfield::countSetBit(completed_, blocks_);
  numFilteredCompleted_ =
      hasFilter_ ? bitfield::countSetBit(expr::array(completed_) & expr::array(filter_), blocks_)
                 : 0;
}

void BitfieldMan::setBitfield(ByteView bitfield)
{
  // A bitfield of another size is ignored without notice. The copy bypasses setCompleted(), hence
  // the recount.
  if (bitfield.size() == completed_.size()) {
    std::ranges::copy(bitfield, completed_.begin());
    clearAllUseBit();
    recount();
  }
}

bool BitfieldMan::setCompleted(size_t index, bool on) noexcept
{
  // Flipping only on a real change keeps the counters exact when a block is set twice. The result
  // tells whether the index exists, not whether anything changed.
  if (index < blocks_ && isBitSet(index) != on) {
    bitfield::flipBit(completed_, index);
    on ? ++numCompleted_ : --numCompleted_;
    if (isFilterBitSet(index)) {
      on ? ++numFilteredCompleted_ : --numFilteredCompleted_;
    }
  }
  return index < blocks_;
}

bool BitfieldMan::setBit(size_t index) noexcept
{
  return setCompleted(index, true);
}

bool BitfieldMan::unsetBit(size_t index) noexcept
{
  return setCompleted(index, false);
}

void BitfieldMan::setBitRange(size_t first, size_t last) noexcept
{
  for (size_t index = first; index <= last && index < blocks_; ++index) {
    setBit(index);
  }
}

void BitfieldMan::unsetBitRange(size_t first, size_t last) noexcept
{
  for (size_t index = first; index <= last && index < blocks_; ++index) {
    unsetBit(index);
  }
}

void BitfieldMan::setAllBit() noexcept
{
  fill(completed_, blocks_);
  numCompleted_ = blocks_;
  numFilteredCompleted_ = numFiltered_;
}

void BitfieldMan::clearAllBit() noexcept
{
  std::ranges::fill(completed_, 0);
  numCompleted_ = numFilteredCompleted_ = 0;
}

bool BitfieldMan::isBitRangeSet(size_t first, size_t last) const noexcept
{
  // An empty range counts as set; a range that runs past the last block does not.
  return first > last || (last < blocks_ && !bitfield::getFirstSetBitIndex(~expr::array(completed_),
                                                                           last + 1, first));
}

bool BitfieldMan::isBitSetOffsetRange(int64_t offset, int64_t length) const noexcept
{
  // The range is cut at the end of the download. In blocks of 4, offset 3 with length 2 touches
  // blocks 0 and 1, and both must be complete. An empty range gives false here, unlike in
  // isBitRangeSet().
  const int64_t end = std::min(totalLength_, saturatingAdd(offset, length));
  return blocks_ > 0 && offset < end && isBitRangeSet(blockAt(offset), blockAt(end - 1));
}

bool BitfieldMan::isAllBitSet() const noexcept
{
  // The last byte is compared too, because setBitfield() can copy in bits behind the last block;
  // such bits keep the answer false. Having no blocks counts as complete.
  return blocks_ == 0 ||
         (numCompleted_ == blocks_ && completed_.back() == bitfield::lastByteMask(blocks_));
}

bool BitfieldMan::isFilteredAllBitSet() const noexcept
{
  return filterEnabled_ ? numFilteredCompleted_ == numFiltered_ : isAllBitSet();
}

bool BitfieldMan::setUseBit(size_t index) noexcept
{
  if (index < blocks_ && !isUseBitSet(index)) {
    bitfield::flipBit(used_, index);
  }
  return index < blocks_;
}

bool BitfieldMan::unsetUseBit(size_t index) noexcept
{
  if (isUseBitSet(index)) {
    bitfield::flipBit(used_, index);
  }
  return index < blocks_;
}

void BitfieldMan::setAllUseBit() noexcept
{
  fill(used_, blocks_);
}

void BitfieldMan::clearAllUseBit() noexcept
{
  std::ranges::fill(used_, 0);
}

void BitfieldMan::ensureFilterBitfield()
{
  // Resizing to the size it already has keeps earlier filter ranges; a new filter starts with no
  // block selected.
  filter_.resize(completed_.size());
  hasFilter_ = true;
}

void BitfieldMan::setFilterBit(size_t index, bool on) noexcept
{
  if (isFilterBitSet(index) != on) {
    bitfield::flipBit(filter_, index);
    on ? ++numFiltered_ : --numFiltered_;
    if (isBitSet(index)) {
      on ? ++numFilteredCompleted_ : --numFilteredCompleted_;
    }
  }
}

void BitfieldMan::setFilterRange(int64_t offset, int64_t length, bool on)
{
  ensureFilterBitfield();
  if (blocks_ > 0 && length > 0) {
    // A block that the range only touches is taken whole: in blocks of 4, offset 3 with length 2
    // changes blocks 0 and 1.
    const size_t last = std::min(blocks_ - 1, blockAt(saturatingAdd(offset, length - 1)));
    for (size_t index = blockAt(offset); index <= last; ++index) {
      setFilterBit(index, on);
    }
  }
}

void BitfieldMan::addFilter(int64_t offset, int64_t length)
{
  setFilterRange(offset, length, true);
}

void BitfieldMan::removeFilter(int64_t offset, int64_t length)
{
  setFilterRange(offset, length, false);
}

void BitfieldMan::addNotFilter(int64_t offset, int64_t length)
{
  ensureFilterBitfield();
  if (blocks_ > 0 && length > 0) {
    // Blocks that the range touches keep their state and are not removed from the filter. With
    // three blocks of 4, offset 4 and length 4 add blocks 0 and 2. An empty range adds nothing.
    const size_t first = blockAt(offset);
    const size_t last = blockAt(saturatingAdd(offset, length - 1));
    for (size_t index = 0; index < std::min(first, blocks_); ++index) {
      setFilterBit(index, true);
    }
    for (size_t index = last + 1; index < blocks_; ++index) {
      setFilterBit(index, true);
    }
  }
}

void BitfieldMan::enableFilter()
{
  // If no range was added, the filter selects nothing, and no block counts as missing once it is
  // enabled.
  ensureFilterBitfield();
  filterEnabled_ = true;
}

void BitfieldMan::clearFilter() noexcept
{
  filter_.clear();
  numFiltered_ = numFilteredCompleted_ = 0;
  hasFilter_ = filterEnabled_ = false;
}

bool BitfieldMan::isAllFilterBitSet() const noexcept
{
  return hasFilter_ && numFiltered_ == blocks_;
}

size_t BitfieldMan::countMissingBlock() const noexcept
{
  return filterEnabled_ ? numFiltered_ - numFilteredCompleted_ : blocks_ - numCompleted_;
}

size_t BitfieldMan::countFilteredBlock() const noexcept
{
  return filterEnabled_ ? numFiltered_ : 0;
}

int64_t BitfieldMan::getCompletedLength() const noexcept
{
  // Without blocks the index wraps to the largest size_t, so this relies on isBitSet() answering
  // false beyond the last block.
  return lengthOf(numCompleted_, isBitSet(blocks_ - 1));
}

int64_t BitfieldMan::getFilteredCompletedLength() const noexcept
{
  return filterEnabled_
             ? lengthOf(numFilteredCompleted_, isBitSet(blocks_ - 1) && isFilterBitSet(blocks_ - 1))
             : getCompletedLength();
}

int64_t BitfieldMan::getFilteredTotalLength() const noexcept
{
  return lengthOf(numFiltered_, isFilterBitSet(blocks_ - 1));
}

int64_t BitfieldMan::getOffsetCompletedLength(int64_t offset, int64_t length) const noexcept
{
  const int64_t end = std::min(totalLength_, saturatingAdd(offset, length));
  int64_t completed = 0;
  while (blocks_ > 0 && offset < end) {
    // The first and last steps may cover part of a block. In blocks of 4, offset 3 with length 3
    // looks at 1 byte of block 0 and 2 of block 1.
    const int64_t inBlock = std::min(end - offset, blockLength_ - offset % blockLength_);
    completed += isBitSet(blockAt(offset)) ? inBlock : 0;
    offset += inBlock;
  }
  return completed;
}

int64_t BitfieldMan::getMissingUnusedLength(size_t index) const noexcept
{
  // The run ends at the first completed or used block; the filter plays no part. Only a run that
  // reaches the end contains the shorter last block.
  const size_t end = getFirstTakenIndex(index);
  return index < end ? lengthOf(end - index, end == blocks_) : 0;
}

BitfieldMan::FreeBlocks BitfieldMan::missing(ByteView offered) const noexcept
{
  return {blocks_, completed_, filterEnabled_ ? filter_ : ByteView(), offered};
}

BitfieldMan::FreeBlocks BitfieldMan::missingUnused(ByteView ignore) const noexcept
{
  FreeBlocks blocks = missing();
  blocks.used = used_;
  blocks.ignore = ignore;
  return blocks;
}

size_t BitfieldMan::getFirstTakenIndex(size_t index) const noexcept
{
  return bitfield::getFirstSetBitIndex(expr::array(completed_) | expr::array(used_), blocks_, index)
      .value_or(blocks_);
}

bool BitfieldMan::hasMissingPiece(ByteView peerBitfield) const noexcept
{
  // The counter spares a scan when nothing is missing.
  return peerBitfield.size() == completed_.size() && countMissingBlock() > 0 &&
         missing(peerBitfield).first();
}

std::optional<size_t> BitfieldMan::getFirstMissingIndex() const noexcept
{
  return missing().first();
}

std::optional<size_t> BitfieldMan::getFirstMissingUnusedIndex() const noexcept
{
  return missingUnused().first();
}

size_t BitfieldMan::getFirstNMissingUnusedIndex(std::vector<size_t>& out, size_t count) const
{
  return bitfield::getFirstNSetBitIndex(std::back_inserter(out), count, missingUnused(), blocks_);
}

bool BitfieldMan::getAllMissingIndexes(MutableByteView out) const noexcept
{
  return missing().copyTo(out);
}

bool BitfieldMan::getAllMissingIndexes(MutableByteView out, ByteView peerBitfield) const noexcept
{
  return peerBitfield.size() == completed_.size() && missing(peerBitfield).copyTo(out);
}

bool BitfieldMan::getAllMissingUnusedIndexes(MutableByteView out,
                                             ByteView peerBitfield) const noexcept
{
  FreeBlocks blocks = missingUnused();
  blocks.offered = peerBitfield;
  return peerBitfield.size() == completed_.size() && blocks.copyTo(out);
}

std::optional<size_t> BitfieldMan::getSparseMissingUnusedIndex(int64_t minSplitSize,
                                                               ByteView ignore) const noexcept
{
  const FreeBlocks free = missingUnused(ignore);
  // No connection is heading for a block that comes right after one which nobody will fetch.
  const auto followsSettled = [&](size_t index) {
    // The index is above 0 at each call, so the subtraction does not wrap.
    return !free.contains(index - 1) && !isUseBitSet(index - 1);
  };

  size_t bestStart = 0;
  size_t bestSize = 0;
  for (auto run = free.first(); run;) {
    const size_t end = free.endOfRun(*run);
    // Behind a block in use the run is halved, and its front is left to the connection there. With
    // 12 blocks, none completed and only block 0 in use, the run 1 to 11 gives start 6 and size 6.
    // A run of one block starts at itself.
    const size_t start = isUseBitSet(*run - 1) ? *run + (end - *run) / 2 : *run;
    // The largest piece wins. On a tie the earlier one stays, unless it starts neither at 0 nor
    // behind a settled block and the new one does follow such a block.
    if (end - start > bestSize || (end - start == bestSize && bestStart > 0 &&
                                   !followsSettled(bestStart) && followsSettled(start))) {
      bestStart = start;
      bestSize = end - start;
    }
    run = free.first(end);
  }

  // The minimum size matters only for a start that another connection may be heading for. Six
  // blocks of 1024 bytes pass with a minimum of 6144, but not with 6145.
  if (bestSize > 0 &&
      (bestStart == 0 || followsSettled(bestStart) || lengthOf(bestSize, false) >= minSplitSize)) {
    return bestStart;
  }
  return std::nullopt;
}

std::optional<size_t> BitfieldMan::getGeomMissingUnusedIndex(int64_t minSplitSize, ByteView ignore,
                                                             double base,
                                                             size_t offsetIndex) const noexcept
{
  const FreeBlocks free = missingUnused(ignore);
  size_t start = offsetIndex;
  // Windows end 1, base, base squared and so on behind `offsetIndex`, and a block in use closes
  // its window. With base 2, offset 0 and blocks 0 to 2 in use, the window of blocks 2 and 3 is
  // given up at 2 even if 3 is free, and block 4 is tried next. `base` must exceed 1, or the
  // windows stop growing and the loop may not end.
  for (double reach = 1; start < blocks_; reach *= base) {
    const size_t end = std::min(blocks_, offsetIndex + static_cast<size_t>(reach));
    for (size_t index = start; index < end && !isUseBitSet(index); ++index) {
      if (free.contains(index)) {
        return index;
      }
    }
    start = end;
  }
  return getSparseMissingUnusedIndex(minSplitSize, ignore);
}

std::optional<size_t> BitfieldMan::getInorderMissingUnusedIndex(int64_t minSplitSize,
                                                                ByteView ignore) const noexcept
{
  return getInorderMissingUnusedIndex(0, blocks_, minSplitSize, ignore);
}

std::optional<size_t> BitfieldMan::getInorderMissingUnusedIndex(size_t startIndex, size_t endIndex,
                                                                int64_t minSplitSize,
                                                                ByteView ignore) const noexcept
{
  const FreeBlocks free = missingUnused(ignore);
  for (auto run = free.first(startIndex); run && *run < endIndex;) {
    // A run at `startIndex` is taken even behind a block in use. As the search begins there, this
    // test also keeps *run - 1 from wrapping at block 0.
    if (*run == startIndex || !isUseBitSet(*run - 1)) {
      return run;
    }
    // The front of the run is left to the connection that is heading into it.
    const size_t end = free.endOfRun(*run);
    // Together with the block in use before the run, the skipped blocks cover `minSplitSize`. With
    // blocks of 4 and a minimum of 10, blockAt(9) = 2 puts the split two blocks into the run,
    // three from the block in use. A run too short for that is passed over.
    const size_t split = *run + blockAt(std::max<int64_t>(minSplitSize, 1) - 1);
    if (split < end) {
      return split;
    }
    run = free.first(end);
  }
  return std::nullopt;
}

} // namespace korvo
