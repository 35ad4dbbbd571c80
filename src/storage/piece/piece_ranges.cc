/*
 * Maps byte ranges to piece indexes: one function picks the pieces at the heads and tails of
 * files, the other carries completion over to another block length.
 */
#include "storage/piece/piece_ranges.h"

#include <algorithm>

#include "core/text/numbers.h"
#include "storage/model/FileEntry.h"
#include "storage/piece/BitfieldMan.h"

namespace korvo::util {

std::vector<size_t> parsePrioritizePieceRange(std::string_view text,
                                              std::span<const std::shared_ptr<FileEntry>> files,
                                              int32_t pieceLength, int64_t defaultSize)
{
  const PrioritizedSizes sizes = parsePrioritizedSizes(text, defaultSize);
  std::vector<size_t> indexes;
  const auto addPiecesOf = [&](int64_t begin, int64_t end) {
    // `end` is exclusive: with pieces of 10 bytes, the range 5 to 20 gives pieces 0 and 1, as (20
    // - 1) / 10 is 1. An empty range adds nothing.
    for (int64_t index = begin / pieceLength; begin < end && index <= (end - 1) / pieceLength;
         ++index) {
      indexes.push_back(static_cast<size_t>(index));
    }
  };
  for (const auto& file : files) {
    addPiecesOf(file->getOffset(), file->getOffset() + std::min(sizes.head, file->getLength()));
    addPiecesOf(file->getLastOffset() - std::min(sizes.tail, file->getLength()),
                file->getLastOffset());
  }
  // Small or neighbouring files can yield the same piece twice, and std::unique drops only
  // adjacent duplicates.
  std::ranges::sort(indexes);
  indexes.erase(std::unique(indexes.begin(), indexes.end()), indexes.end());
  return indexes;
}

void convertBitfield(BitfieldMan& dest, const BitfieldMan& src)
{
  const int64_t length = dest.getBlockLength();
  for (size_t index = 0; index < dest.countBlock(); ++index) {
    // Bits that `dest` already has stay set.
    if (src.isBitSetOffsetRange(static_cast<int64_t>(index) * length, length)) {
      dest.setBit(index);
    }
  }
}

} // namespace korvo::util
