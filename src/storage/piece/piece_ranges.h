#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "core/bytes.h"

// From byte positions to piece indexes.

namespace korvo {

class BitfieldMan;
class FileEntry;

namespace util {

/// The pieces, ascending and each once, that hold the first or last bytes of every file as a text
/// like "head=2M,tail" asks. Throws DlAbortEx for a malformed text.
[[nodiscard]] std::vector<size_t>
parsePrioritizePieceRange(std::string_view text, std::span<const std::shared_ptr<FileEntry>> files,
                          int32_t pieceLength, int64_t defaultSize = 1_MiB);

/// Sets each block of `dest` whose bytes are all completed in `src`, which cuts the same range into
/// blocks of another length.
void convertBitfield(BitfieldMan& dest, const BitfieldMan& src);

} // namespace util
} // namespace korvo
