#include "http/filter/BodyLengthStreamFilter.h"

#include <algorithm>

#include "core/Exception.h"
#include "engine/connection/failure_texts.h"

namespace korvo {

size_t BodyLengthStreamFilter::transform(BinaryStream* out, Segment* segment, ByteView data)
{
  if (remaining_) {
    data = data.first(std::min(data.size(), static_cast<size_t>(*remaining_)));
  }
  const size_t written = getDelegate()->transform(out, segment, data);
  // A sink stops at the end of its segment; the rest comes again with the next one.
  bytesProcessed_ = getDelegate()->getBytesProcessed();
  if (remaining_) {
    *remaining_ -= static_cast<int64_t>(bytesProcessed_);
  }
  if (remaining_ == 0 && !getDelegate()->finished()) {
    throw DlRetryEx(failure_texts::unexpectedEof());
  }
  return written;
}

bool BodyLengthStreamFilter::finished() const
{
  return remaining_ == 0 && getDelegate()->finished();
}

} // namespace korvo
