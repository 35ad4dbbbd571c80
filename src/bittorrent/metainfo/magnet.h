#pragma once

#include <memory>
#include <string>
#include <string_view>

// Magnet links (BEP 9).

namespace korvo {

class Dict;
class DownloadContext;
struct TorrentAttribute;

namespace magnet {

/// Maps each parameter's name to the List of its percent-decoded values. Null when `magnet` is not
/// a magnet link.
[[nodiscard]] std::unique_ptr<Dict> parse(std::string_view magnet);

} // namespace magnet

namespace bittorrent {

/// The info hash, the trackers and a placeholder name. Throws DlAbortEx (MAGNET_PARSE_ERROR).
[[nodiscard]] std::unique_ptr<TorrentAttribute> parseMagnet(std::string_view magnet);

/// Stores the result of parseMagnet() in `context`, and touches nothing else there.
void loadMagnet(std::string_view magnet, DownloadContext& context);

/// Empty when `attrs` has no info hash.
[[nodiscard]] std::string torrent2Magnet(const TorrentAttribute& attrs);

/// A torrent file made of the info dictionary `metadata` and the trackers of `attrs`.
[[nodiscard]] std::string metadata2Torrent(std::string_view metadata,
                                           const TorrentAttribute& attrs);

} // namespace bittorrent
} // namespace korvo
