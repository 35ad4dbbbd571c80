/*
 * Each write resizes the piece to the running total and marks all its blocks; clearing shrinks it
 * to 0.
 */
#include "storage/segment/GrowSegment.h"

#include "storage/piece/Piece.h"

namespace korvo {

void GrowSegment::updateWrittenLength(int64_t bytes)
{
  writtenLength_ += bytes;
  piece_->reconfigure(writtenLength_);
  piece_->setAllBlock();
}

void GrowSegment::clear()
{
  writtenLength_ = 0;
  piece_->reconfigure(0);
}

} // namespace korvo
