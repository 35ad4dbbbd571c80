/*
 * Stores as much incoming data as the segment has room for, in the piece's cache if it has one,
 * and returns the number of bytes taken.
 */
#include "storage/segment/SinkStreamFilter.h"

#include <algorithm>

#include "core/io/BinaryStream.h"
#include "storage/piece/Piece.h"
#include "storage/segment/Segment.h"

namespace korvo {

size_t SinkStreamFilter::transform(BinaryStream* out, Segment* segment, ByteView data)
{
  bytesProcessed_ = 0;
  if (!data.empty() && segment->getLength() > 0) {
    // With a length of 100 and 90 written, 25 bytes are cut to 10.
    const auto rest = static_cast<size_t>(segment->getLength() - segment->getWrittenLength());
    data = data.first(std::min(data.size(), rest));
  }
  if (data.empty()) {
    return 0;
  }

  if (Piece& piece = *segment->getPiece(); piece.getWrDiskCacheEntry() != nullptr) {
    piece.updateWrCache(data, segment->getPositionToWrite());
  } else {
    out->writeData(data, segment->getPositionToWrite());
  }
  if (hashUpdate_) {
    segment->updateHash(segment->getWrittenLength(), data);
  }
  // Comes last, since the write and the hash both need the old written length as their offset.
  segment->updateWrittenLength(std::ssize(data));
  bytesProcessed_ = data.size();
  return bytesProcessed_;
}

} // namespace korvo
