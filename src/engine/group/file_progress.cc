/*
 * Works out how much of a file is complete from a bitfield of pieces, which may cross file
 * borders, by adding up the parts of finished pieces that lie within the file.
 */
#include "engine/group/file_progress.h"

#include <algorithm>

#include "core/arithmetic.h"
#include "core/bitfield.h"
#include "storage/model/FileEntry.h"

namespace korvo {

int64_t countCompletedLength(const FileEntry& file, int64_t totalLength, int32_t pieceLength,
                             ByteView bitfield)
{
  if (pieceLength <= 0) {
    return 0;
  }
  const auto numPieces = static_cast<size_t>(ceilDiv<int64_t>(totalLength, pieceLength));
  // A bitfield of another size belongs to other content or another piece length, and its bits
  // would be misread.
  if (bitfield.size() != bitfield::byteCount(numPieces)) {
    return 0;
  }
  int64_t completed = 0;
  for (int64_t offset = file.getOffset(); offset < file.getLastOffset();) {
    // Goes up to the next piece border or the file's end. With pieces of 4 and a file from 6 to
    // 13, the steps are 2, 4 and 1.
    const int64_t length =
        std::min(pieceLength - offset % pieceLength, file.getLastOffset() - offset);
    if (bitfield::test(bitfield, numPieces, static_cast<size_t>(offset / pieceLength))) {
      completed += length;
    }
    offset += length;
  }
  return completed;
}

std::vector<int64_t> countCompletedLengths(std::span<const std::shared_ptr<FileEntry>> files,
                                           int32_t pieceLength, ByteView bitfield)
{
  std::vector<int64_t> lengths(files.size());
  std::ranges::transform(files, lengths.begin(), [&](const auto& file) {
    // The last file's end is the total length. Without files this is not reached.
    return countCompletedLength(*file, files.back()->getLastOffset(), pieceLength, bitfield);
  });
  return lengths;
}

} // namespace korvo
