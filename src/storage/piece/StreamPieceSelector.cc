/*
 * Turns each strategy for placing a new connection into a search of the shared BitfieldMan, with
 * the split size and the ignored pieces passed through.
 */
#include "storage/piece/StreamPieceSelector.h"

#include "core/crypto/random.h"
#include "storage/piece/BitfieldMan.h"

namespace korvo {

std::optional<size_t> DefaultStreamPieceSelector::select(int64_t minSplitSize,
                                                         ByteView ignoreBitfield) const
{
  return pieces().getSparseMissingUnusedIndex(minSplitSize, ignoreBitfield);
}

std::optional<size_t> InorderStreamPieceSelector::select(int64_t minSplitSize,
                                                         ByteView ignoreBitfield) const
{
  return pieces().getInorderMissingUnusedIndex(minSplitSize, ignoreBitfield);
}

std::optional<size_t> RandomStreamPieceSelector::select(int64_t minSplitSize,
                                                        ByteView ignoreBitfield) const
{
  const size_t count = pieces().countBlock();
  if (count == 0) {
    return std::nullopt;
  }
  const auto start = static_cast<size_t>(
      SimpleRandomizer::getInstance().getRandomNumber(static_cast<int64_t>(count)));
  // Looks from the random start up to the last piece first; the search below then begins at piece
  // 0. With 10 pieces and start 7, 7 to 9 are tried before the lower ones.
  if (const auto index =
          pieces().getInorderMissingUnusedIndex(start, count, minSplitSize, ignoreBitfield)) {
    return index;
  }
  return pieces().getInorderMissingUnusedIndex(minSplitSize, ignoreBitfield);
}

std::optional<size_t> GeomStreamPieceSelector::select(int64_t minSplitSize,
                                                      ByteView ignoreBitfield) const
{
  return pieces().getGeomMissingUnusedIndex(minSplitSize, ignoreBitfield, base_, offsetIndex_);
}

void GeomStreamPieceSelector::onBitfieldInit()
{
  // Moves the origin of the gaps to the first missing piece. When none is missing, the old origin
  // stays.
  offsetIndex_ = pieces().getFirstMissingIndex().value_or(offsetIndex_);
}

} // namespace korvo
