#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "korvo/korvo.h"
#include "storage/model/ContextAttribute.h"

namespace korvo {

class DownloadContext;

/// Tracker URIs by tier (BEP 12).
using AnnounceTiers = std::vector<std::vector<std::string>>;

/// What a torrent or a magnet link says beyond files and pieces. Kept in the CTX_ATTR_BT slot of
/// the download's context.
struct TorrentAttribute : ContextAttribute {
  /// The file's name, or the top folder's for a multi-file torrent.
  std::string name;
  BtFileMode mode = BT_FILE_MODE_NONE;
  AnnounceTiers announceList;
  /// DHT contacts: host and port.
  std::vector<std::pair<std::string, uint16_t>> nodes;
  /// 20 raw bytes.
  std::string infoHash;
  /// The bencoded info dictionary; empty for a magnet link.
  std::string metadata;
  /// 0 until known. While a magnet link's metadata is fetched, the size that a peer announced.
  int64_t metadataSize = 0;
  bool privateTorrent = false;
  /// 0 when absent.
  time_t creationDate = 0;
  std::string comment;
  std::string createdBy;
  /// The document's own web seeds (BEP 19).
  std::vector<std::string> urlList;
};

namespace bittorrent {

inline constexpr const char* SINGLE = "single";
inline constexpr const char* MULTI = "multi";

/// These three throw DlAbortEx when `context` is not a torrent's.
[[nodiscard]] TorrentAttribute* getTorrentAttrs(const DownloadContext& context);
/// 20 raw bytes.
[[nodiscard]] const std::string& getInfoHash(const DownloadContext& context);
/// 40 lower-case hexadecimal digits.
[[nodiscard]] std::string getInfoHashString(const DownloadContext& context);

/// SINGLE, MULTI, or "" while the layout is not known.
[[nodiscard]] const char* getModeString(BtFileMode mode) noexcept;

} // namespace bittorrent
} // namespace korvo
