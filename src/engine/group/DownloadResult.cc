/*
 * Derives the per-file progress from the stored bitfield and piece length at each call.
 */
#include "engine/group/DownloadResult.h"

#include "engine/group/file_progress.h"

namespace korvo {

std::vector<int64_t> DownloadResult::getCompletedLengthOfFiles() const
{
  return countCompletedLengths(fileEntries, pieceLength, asBytes(bitfield));
}

} // namespace korvo
