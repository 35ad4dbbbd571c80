#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/bytes.h"

// Torrent files (BEP 3).

namespace korvo {

class DownloadContext;
class Option;
class OutputFile;
class ValueBase;
struct TorrentAttribute;

namespace bittorrent {

/// A larger document is refused with BENCODE_PARSE_ERROR.
inline constexpr int64_t MAX_METAINFO_SIZE = 128_MiB;

/// Throws DlAbortEx when `size` is above MAX_METAINFO_SIZE.
void checkMetainfoSize(int64_t size);

/// The decoded content of a torrent file; null when it cannot be read or is not bencode. Both throw
/// DlAbortEx when it is too large.
[[nodiscard]] std::unique_ptr<ValueBase> parseMetainfo(std::string_view torrent);
[[nodiscard]] std::unique_ptr<ValueBase> parseMetainfoFile(const std::string& torrentFile);

// Each loader replaces the files, pieces and TorrentAttribute of `context`. `uris` are further web
// seeds. `defaultName` names a torrent that has no name; a non-empty `overrideName` replaces any.
//
// They throw DlAbortEx (BITTORRENT_PARSE_ERROR, or BENCODE_PARSE_ERROR for bytes that do not
// decode) or DownloadFailureException, after which `context` must not be used.

void load(const std::string& torrentFile, DownloadContext& context, const Option& option,
          std::span<const std::string> uris = {}, const std::string& overrideName = {});

void loadFromMemory(std::string_view torrent, DownloadContext& context, const Option& option,
                    std::span<const std::string> uris, const std::string& defaultName,
                    const std::string& overrideName = {});

/// `root` may be null, which fails like any other document without a root dictionary.
void loadFromMemory(const ValueBase* root, DownloadContext& context, const Option& option,
                    std::span<const std::string> uris, const std::string& defaultName,
                    const std::string& overrideName = {});

/// Applies "bt-exclude-tracker", then "bt-tracker".
void adjustAnnounceUri(TorrentAttribute& attrs, const Option& option);

/// "*" stands for every tracker. A tier that becomes empty is removed.
void removeAnnounceUri(TorrentAttribute& attrs, std::span<const std::string> uris);

/// Appends each URI as a tier of its own.
void addAnnounceUri(TorrentAttribute& attrs, std::span<const std::string> uris);

/// Writes the listing that "show-files" shows for a loaded torrent.
void print(OutputFile& out, const DownloadContext& context);

} // namespace bittorrent
} // namespace korvo
