#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/error_code.h"
#include "storage/model/ContextAttribute.h"
#include "storage/model/GroupId.h"

namespace korvo {

class FileEntry;
class MetadataInfo;
class Option;

/// What is known of a download once it has left the queue. Never changed after it is made.
struct DownloadResult {
  /// The download that this one only served; 0 for a download of its own.
  kv_gid_t belongsTo = 0;
  int64_t sessionDownloadLength = 0;
  std::chrono::milliseconds sessionTime{0};
  /// Of the selected files.
  int64_t totalLength = 0;
  int64_t completedLength = 0;
  int64_t uploadLength = 0;
  /// Keeps the GID registered, so that no new download takes it.
  std::shared_ptr<GroupId> gid;
  std::shared_ptr<Option> option;
  std::shared_ptr<MetadataInfo> metadataInfo;
  /// The download context's attribute slots.
  ContextAttributes attrs;
  std::vector<std::shared_ptr<FileEntry>> fileEntries;
  std::vector<kv_gid_t> followedBy;
  kv_gid_t following = 0;
  /// One bit for each piece of all files, selected or not; empty if the length was never known.
  std::string bitfield;
  /// 20 bytes for a torrent, else empty.
  std::string infoHash;
  std::string dir;
  size_t numPieces = 0;
  int32_t pieceLength = 0;
  error_code::Value result = error_code::UNDEFINED;
  std::string resultMessage;
  bool inMemoryDownload = false;

  /// How many bytes of each of `fileEntries` lie in completed pieces.
  [[nodiscard]] std::vector<int64_t> getCompletedLengthOfFiles() const;
};

} // namespace korvo
