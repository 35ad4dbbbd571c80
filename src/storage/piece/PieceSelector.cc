/*
 * Picks one piece from a candidate bitfield by rarity, by run length, or by a fixed list that
 * falls back to a wrapped selector.
 */
#include "storage/piece/PieceSelector.h"

#include "core/bitfield.h"
#include "storage/piece/PieceStatMan.h"

namespace korvo {

RarestPieceSelector::RarestPieceSelector(std::shared_ptr<PieceStatMan> pieceStatMan)
    : pieceStatMan_(std::move(pieceStatMan))
{}

std::optional<size_t> RarestPieceSelector::select(ByteView candidates, size_t /*numPieces*/) const
{
  return pieceStatMan_->findRarest(candidates);
}

std::optional<size_t> LongestSequencePieceSelector::select(ByteView candidates,
                                                           size_t numPieces) const
{
  const auto bits = expr::array(candidates);
  std::optional<size_t> choice;
  size_t longest = 0;
  for (auto start = bitfield::getFirstSetBitIndex(bits, numPieces); start;) {
    // Inverting the bits finds the end of the run, one past its last piece; a run that reaches the
    // last piece ends at numPieces.
    const size_t end = bitfield::getFirstSetBitIndex(~bits, numPieces, *start).value_or(numPieces);
    // Strictly greater keeps the first of equal runs. With candidates 0, 1, 4, 5 and 6, the run 4
    // to 6 wins and 6 is chosen.
    if (end - *start > longest) {
      longest = end - *start;
      choice = end - 1;
    }
    start = bitfield::getFirstSetBitIndex(bits, numPieces, end);
  }
  return choice;
}

PriorityPieceSelector::PriorityPieceSelector(std::unique_ptr<PieceSelector> selector)
    : selector_(std::move(selector))
{}

std::optional<size_t> PriorityPieceSelector::select(ByteView candidates, size_t numPieces) const
{
  for (const size_t index : priorityPieces_) {
    if (bitfield::test(candidates, numPieces, index)) {
      return index;
    }
  }
  return selector_->select(candidates, numPieces);
}

} // namespace korvo
