#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/bytes.h"

namespace korvo {

/// Cuts a byte range into blocks (the pieces of a download, or the blocks of a piece) and keeps
/// three bits for each: completed, in use, and inside the filter. While the filter is on, counts
/// and searches see only the blocks inside it.
///
/// Block i is bit 0x80 >> (i % 8) of byte i / 8, as on the BitTorrent wire. Counts and lengths are
/// kept up to date, so reading them costs nothing. An index past the last block reads as not set
/// and cannot be changed.
class BitfieldMan {
public:
  /// No blocks.
  BitfieldMan() = default;
  /// No blocks unless both lengths are positive. The caller bounds the number of blocks.
  BitfieldMan(int32_t blockLength, int64_t totalLength);

  /// Starts over as if newly constructed, reusing the memory.
  void reset(int32_t blockLength, int64_t totalLength);

  [[nodiscard]] int64_t getTotalLength() const noexcept { return totalLength_; }
  [[nodiscard]] size_t countBlock() const noexcept { return blocks_; }
  [[nodiscard]] int32_t getBlockLength() const noexcept { return blockLength_; }
  [[nodiscard]] int32_t getLastBlockLength() const noexcept;
  /// 0 past the last block.
  [[nodiscard]] int32_t getBlockLength(size_t index) const noexcept;

  // Completed bits.

  [[nodiscard]] ByteView getBitfield() const noexcept { return completed_; }
  [[nodiscard]] size_t getBitfieldLength() const noexcept { return completed_.size(); }
  /// Also clears the in-use bits. Ignored unless the length fits; padding bits are taken as given.
  void setBitfield(ByteView bitfield);
  /// These return false for an index out of range.
  bool setBit(size_t index) noexcept;
  bool unsetBit(size_t index) noexcept;
  /// Both ends are included.
  void setBitRange(size_t first, size_t last) noexcept;
  void unsetBitRange(size_t first, size_t last) noexcept;
  void setAllBit() noexcept;
  void clearAllBit() noexcept;

  [[nodiscard]] bool isBitSet(size_t index) const noexcept { return test(completed_, index); }
  [[nodiscard]] bool isBitRangeSet(size_t first, size_t last) const noexcept;
  /// Whether every block that the bytes touch is completed; false when they touch none.
  [[nodiscard]] bool isBitSetOffsetRange(int64_t offset, int64_t length) const noexcept;
  /// True without blocks; false while a padding bit is set.
  [[nodiscard]] bool isAllBitSet() const noexcept;
  [[nodiscard]] bool isFilteredAllBitSet() const noexcept;

  // In-use bits.

  bool setUseBit(size_t index) noexcept;
  bool unsetUseBit(size_t index) noexcept;
  void setAllUseBit() noexcept;
  void clearAllUseBit() noexcept;
  [[nodiscard]] bool isUseBitSet(size_t index) const noexcept { return test(used_, index); }

  // The filter. Ranges are in bytes, and cover every block they touch.

  void addFilter(int64_t offset, int64_t length);
  void removeFilter(int64_t offset, int64_t length);
  /// Adds every block that the range does not touch; an empty range adds nothing.
  void addNotFilter(int64_t offset, int64_t length);
  void enableFilter();
  /// Keeps the filter bits.
  void disableFilter() noexcept { filterEnabled_ = false; }
  /// Turns the filter off and forgets its bits.
  void clearFilter() noexcept;
  [[nodiscard]] bool isFilterEnabled() const noexcept { return filterEnabled_; }
  [[nodiscard]] bool isFilterBitSet(size_t index) const noexcept
  {
    return hasFilter_ && test(filter_, index);
  }
  [[nodiscard]] bool isAllFilterBitSet() const noexcept;
  /// Empty before the first filter operation.
  [[nodiscard]] ByteView getFilterBitfield() const noexcept { return filter_; }

  // Counts and lengths.

  [[nodiscard]] size_t countMissingBlock() const noexcept;
  /// 0 while the filter is off.
  [[nodiscard]] size_t countFilteredBlock() const noexcept;
  [[nodiscard]] int64_t getCompletedLength() const noexcept;
  [[nodiscard]] int64_t getFilteredCompletedLength() const noexcept;
  /// The bytes inside the filter, whether it is on or off.
  [[nodiscard]] int64_t getFilteredTotalLength() const noexcept;
  /// How many bytes of the range lie in completed blocks.
  [[nodiscard]] int64_t getOffsetCompletedLength(int64_t offset, int64_t length) const noexcept;
  /// The bytes of the run of blocks, from `index` on, that are neither completed nor in use.
  [[nodiscard]] int64_t getMissingUnusedLength(size_t index) const noexcept;

  // Searches. A peer's bitfield of another length has no pieces.

  /// The first block from `index` on that is completed or in use, else countBlock().
  [[nodiscard]] size_t getFirstTakenIndex(size_t index) const noexcept;
  [[nodiscard]] bool hasMissingPiece(ByteView peerBitfield) const noexcept;
  [[nodiscard]] std::optional<size_t> getFirstMissingIndex() const noexcept;
  [[nodiscard]] std::optional<size_t> getFirstMissingUnusedIndex() const noexcept;
  /// Appends up to `count` indexes and returns how many.
  size_t getFirstNMissingUnusedIndex(std::vector<size_t>& out, size_t count) const;
  /// These three write a bitfield of getBitfieldLength() bytes and return whether it has a set bit.
  bool getAllMissingIndexes(MutableByteView out) const noexcept;
  bool getAllMissingIndexes(MutableByteView out, ByteView peerBitfield) const noexcept;
  bool getAllMissingUnusedIndexes(MutableByteView out, ByteView peerBitfield) const noexcept;

  // Where a new connection should start. A block is free when it is neither completed, in use,
  // filtered out nor set in `ignore` (which is empty or of the bitfield's length). A run that
  // another connection is already heading into is split only for `minSplitSize` bytes or more.

  /// The start of the largest free run, or its middle when it follows a block in use.
  [[nodiscard]] std::optional<size_t> getSparseMissingUnusedIndex(int64_t minSplitSize,
                                                                  ByteView ignore) const noexcept;
  /// The first free block in windows that grow by `base` (above 1) from `offsetIndex`, leaving each
  /// window to the connection already in it. Falls back to the sparse search.
  [[nodiscard]] std::optional<size_t> getGeomMissingUnusedIndex(int64_t minSplitSize,
                                                                ByteView ignore, double base,
                                                                size_t offsetIndex) const noexcept;
  /// The lowest block that can be started.
  [[nodiscard]] std::optional<size_t> getInorderMissingUnusedIndex(int64_t minSplitSize,
                                                                   ByteView ignore) const noexcept;
  /// The same among the runs that begin in [startIndex, endIndex).
  [[nodiscard]] std::optional<size_t> getInorderMissingUnusedIndex(size_t startIndex,
                                                                   size_t endIndex,
                                                                   int64_t minSplitSize,
                                                                   ByteView ignore) const noexcept;

private:
  using Bits = std::vector<uint8_t>;
  struct FreeBlocks;

  [[nodiscard]] bool test(const Bits& bits, size_t index) const noexcept
  {
    return index < blocks_ && (bits[index / 8] & (0x80U >> (index % 8))) != 0;
  }
  bool setCompleted(size_t index, bool on) noexcept;
  void setFilterBit(size_t index, bool on) noexcept;
  void setFilterRange(int64_t offset, int64_t length, bool on);
  void ensureFilterBitfield();
  void recount() noexcept;
  [[nodiscard]] size_t blockAt(int64_t offset) const noexcept;
  [[nodiscard]] int64_t lengthOf(size_t count, bool withLastBlock) const noexcept;
  [[nodiscard]] FreeBlocks missing(ByteView offered = {}) const noexcept;
  [[nodiscard]] FreeBlocks missingUnused(ByteView ignore = {}) const noexcept;

  Bits completed_;
  Bits used_;
  Bits filter_;
  int64_t totalLength_ = 0;
  size_t blocks_ = 0;
  size_t numCompleted_ = 0;
  size_t numFiltered_ = 0;
  size_t numFilteredCompleted_ = 0;
  int32_t blockLength_ = 0;
  bool hasFilter_ = false;
  bool filterEnabled_ = false;
};

} // namespace korvo
