/*
 * Turns a running count of written bytes into completed blocks, front to back.
 */
#include "storage/segment/PiecedSegment.h"

#include <cassert>

namespace korvo {

PiecedSegment::PiecedSegment(int32_t pieceLength, std::shared_ptr<Piece> piece)
    : piece_(std::move(piece)), pieceLength_(pieceLength)
{
  const auto block = piece_->getFirstMissingBlockIndexWithoutLock();
  assert(block);
  writtenLength_ = static_cast<int64_t>(block.value_or(0)) * piece_->getBlockLength();
}

void PiecedSegment::updateWrittenLength(int64_t bytes)
{
  const int64_t newWrittenLength = writtenLength_ + bytes;
  assert(newWrittenLength <= piece_->getLength());
  const int64_t blockLength = piece_->getBlockLength();
  // The last block may be short, so reaching the piece's end counts every block. With blocks of 16
  // and a length of 40, 32 bytes complete two blocks and 40 complete three, although 40 / 16 is 2.
  const size_t end = newWrittenLength == piece_->getLength()
                         ? piece_->countBlock()
                         : static_cast<size_t>(newWrittenLength / blockLength);
  for (auto block = static_cast<size_t>(writtenLength_ / blockLength); block < end; ++block) {
    piece_->completeBlock(block);
  }
  writtenLength_ = newWrittenLength;
}

void PiecedSegment::clear()
{
  writtenLength_ = 0;
  piece_->clearAllBlock();
}

} // namespace korvo
