#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/bytes.h"

namespace korvo {

class FileEntry;

/// How many bytes of each of a download's files lie in the pieces that `bitfield` has. All 0 when
/// the bitfield is not one of these files.
[[nodiscard]] std::vector<int64_t>
countCompletedLengths(std::span<const std::shared_ptr<FileEntry>> files, int32_t pieceLength,
                      ByteView bitfield);

/// The same for one file of a download of `totalLength` bytes. Looks at that file's pieces only.
[[nodiscard]] int64_t countCompletedLength(const FileEntry& file, int64_t totalLength,
                                           int32_t pieceLength, ByteView bitfield);

} // namespace korvo
