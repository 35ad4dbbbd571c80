#include "engine/group/file_progress.h"

#include <algorithm>

#include "core/arithmetic.h"
#include "core/bitfield.h"
#include "storage/model/FileEntry.h"

namespace korvo {

std::vector<int64_t> countCompletedLengths(std::span<const std::shared_ptr<FileEntry>> files,
                                           int32_t pieceLength, ByteView bitfield)
{
  std::vector<int64_t> lengths(files.size());
  if (files.empty() || pieceLength <= 0) {
    return lengths;
  }
  const auto numPieces =
      static_cast<size_t>(ceilDiv<int64_t>(files.back()->getLastOffset(), pieceLength));
  if (bitfield.size() != bitfield::byteCount(numPieces)) {
    return lengths;
  }
  std::ranges::transform(files, lengths.begin(), [&](const auto& file) {
    int64_t completed = 0;
    for (int64_t offset = file->getOffset(); offset < file->getLastOffset();) {
      const int64_t length =
          std::min(pieceLength - offset % pieceLength, file->getLastOffset() - offset);
      if (bitfield::test(bitfield, numPieces, static_cast<size_t>(offset / pieceLength))) {
        completed += length;
      }
      offset += length;
    }
    return completed;
  });
  return lengths;
}

} // namespace korvo
