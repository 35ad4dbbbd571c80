#pragma once

#include <span>
#include <string>
#include <vector>

#include "metalink/MetalinkEntry.h"

namespace korvo {

class BinaryStream;
class Option;

namespace metalink {

// The parsers resolve relative links against `baseUri`. They throw DlAbortEx
// (METALINK_PARSE_ERROR) when the document cannot be read or is not well-formed, and when a
// Metalink 4 document breaks the rules of RFC 5854.

/// "/dev/stdin" reads standard input.
[[nodiscard]] Metalinker parseFile(const std::string& filename, const std::string& baseUri = {});
[[nodiscard]] Metalinker parseBinaryStream(BinaryStream& stream, const std::string& baseUri = {});

/// The entries that match "metalink-version", "metalink-language" and "metalink-os".
[[nodiscard]] std::vector<MetalinkEntry>
parseAndQuery(const std::string& filename, const Option& option, const std::string& baseUri = {});
[[nodiscard]] std::vector<MetalinkEntry> parseAndQuery(BinaryStream& stream, const Option& option,
                                                       const std::string& baseUri = {});

/// The entries that make up one download.
struct EntryGroup {
  /// The torrent that they share; empty for none.
  std::string metaurl;
  std::vector<MetalinkEntry*> entries;
};

/// In order of first appearance. An entry joins others only when its first metaurl says which file
/// of their torrent it is, and its size is known.
[[nodiscard]] std::vector<EntryGroup> groupEntryByMetaurlName(std::span<MetalinkEntry> entries);

} // namespace metalink
} // namespace korvo
