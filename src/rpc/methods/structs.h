#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "core/value/ValueBase.h"

// The parts that several replies share. Numbers and truth values are sent as text, because XML-RPC
// has no 64-bit integer.

namespace korvo {

class FileEntry;
struct TorrentAttribute;

namespace rpc {

[[nodiscard]] constexpr const char* toText(bool value) noexcept
{
  return value ? "true" : "false";
}

/// The spent URIs, then the remaining ones.
[[nodiscard]] std::unique_ptr<List> createUriEntries(const FileEntry& file);

/// `completedLengths` has one element for each file.
[[nodiscard]] std::unique_ptr<List>
createFileEntries(std::span<const std::shared_ptr<FileEntry>> files,
                  std::span<const int64_t> completedLengths);

[[nodiscard]] std::unique_ptr<Dict> gatherBitTorrentMetadata(const TorrentAttribute& torrent);

} // namespace rpc
} // namespace korvo
