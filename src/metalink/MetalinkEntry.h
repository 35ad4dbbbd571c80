#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What a Metalink document describes.

namespace korvo {

class Checksum;
class ChunkChecksum;
class FileEntry;
class Signature;

/// The priority of a link that states none. A lower number is preferred.
inline constexpr int32_t METALINK_LOWEST_PRIORITY = 999999;

/// A mirror of a file.
struct MetalinkResource {
  enum TYPE { TYPE_FTP, TYPE_HTTP, TYPE_HTTPS, TYPE_BITTORRENT, TYPE_NOT_SUPPORTED, TYPE_UNKNOWN };

  [[nodiscard]] static std::string_view type2String(TYPE type) noexcept;

  std::string url;
  TYPE type = TYPE_UNKNOWN;
  /// A country code, as the document wrote it.
  std::string location;
  int32_t priority = METALINK_LOWEST_PRIORITY;
};

/// A link to a torrent that holds the file.
struct MetalinkMetaurl {
  static constexpr std::string_view MEDIATYPE_TORRENT = "torrent";

  std::string url;
  std::string mediatype;
  /// The file's path inside the torrent; may be empty.
  std::string name;
  int32_t priority = METALINK_LOWEST_PRIORITY;
};

/// One file of a document.
struct MetalinkEntry {
  MetalinkEntry();
  ~MetalinkEntry();
  MetalinkEntry(MetalinkEntry&&) noexcept;
  MetalinkEntry& operator=(MetalinkEntry&&) noexcept;

  /// The files of `entries`, for listing them.
  [[nodiscard]] static std::vector<std::shared_ptr<FileEntry>>
  toFileEntry(std::span<const MetalinkEntry> entries);

  [[nodiscard]] bool containsLanguage(std::string_view language) const;
  [[nodiscard]] bool containsOS(std::string_view os) const;

  /// These add `delta` to the priority of the mirrors that match exactly.
  void setLocationPriority(std::span<const std::string> locations, int32_t delta);
  void setProtocolPriority(std::string_view protocol, int32_t delta);

  /// Mirrors of equal priority end in random order, to spread the load.
  void reorderResourcesByPriority();
  void reorderMetaurlsByPriority();
  void dropUnsupportedResource();

  /// Relative, and safe to put under the download folder.
  std::string path;
  /// 0 unless `sizeKnown`.
  int64_t length = 0;
  bool sizeKnown = false;
  std::string version;
  std::vector<std::string> languages;
  std::vector<std::string> oses;
  /// Never of TYPE_BITTORRENT: those are among the metaurls.
  std::vector<MetalinkResource> resources;
  std::vector<MetalinkMetaurl> metaurls;
  /// -1 when not given.
  int32_t maxConnections = -1;
  /// The strongest that the document gives of each; any may be null.
  std::unique_ptr<Checksum> checksum;
  std::unique_ptr<ChunkChecksum> chunkChecksum;
  std::unique_ptr<Signature> signature;
};

/// The files of one document, in its order.
class Metalinker {
public:
  void addEntry(MetalinkEntry entry);

  /// Moves out the entries that match all three filters. An empty filter matches every entry.
  [[nodiscard]] std::vector<MetalinkEntry>
  queryEntry(std::string_view version, std::string_view language, std::string_view os);

private:
  std::vector<MetalinkEntry> entries_;
};

} // namespace korvo
