#pragma once

#include <cstdint>
#include <limits>

#include "core/Exception.h"
#include "core/text/fmt.h"

namespace korvo {

/// The offset behind a file of `length` bytes that starts at `offset`; neither is negative. Throws
/// DownloadFailureException when the files that a document lists do not fit into one download.
[[nodiscard]] inline int64_t addFileLength(int64_t offset, int64_t length)
{
  if (length > std::numeric_limits<int64_t>::max() - offset) {
    throw DownloadFailureException(fmt(_("Too large file size. size=%ld"), offset));
  }
  return offset + length;
}

} // namespace korvo
