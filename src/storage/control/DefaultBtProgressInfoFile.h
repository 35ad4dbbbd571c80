#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "storage/control/BtProgressInfoFile.h"

namespace korvo {

class BitfieldMan;
class DownloadContext;
class Option;
class PieceStorage;

/// The control file next to a download's data. Integers are big-endian; version 0, which is still
/// read, has them in the host's byte order.
///
///   bytes  2        4          4 + n      4             8             8         4 + n     4
///          version  extension  info hash  piece length  total length  uploaded  bitfield  count
///
///   and `count` pieces in flight:   4      4       4 + n
///                                   index  length  bitfield of 16 KiB blocks
///
/// Loading believes nothing that lies beyond the size of the files on disk, and corrects the file.
class DefaultBtProgressInfoFile final : public BtProgressInfoFile {
public:
  [[nodiscard]] static constexpr std::string_view getSuffix() noexcept { return ".korvo"; }

  /// `pieceStorage` may be null when the file is neither saved nor loaded. `option` must outlive
  /// the object.
  DefaultBtProgressInfoFile(std::shared_ptr<DownloadContext> downloadContext,
                            std::shared_ptr<PieceStorage> pieceStorage, const Option& option);

  /// Makes this a torrent's file, which records the 20-byte info hash and the bytes uploaded.
  void setInfoHash(std::string infoHash) { infoHash_ = std::move(infoHash); }
  [[nodiscard]] bool isTorrentDownload() const noexcept { return !infoHash_.empty(); }
  /// What a torrent uploaded in its earlier runs, as load() found it.
  [[nodiscard]] int64_t getUploadLengthAtStartup() const noexcept { return uploadLengthAtStartup_; }

  [[nodiscard]] std::string getFilename() const override { return filename_; }
  [[nodiscard]] bool exists() const override;
  /// Writes nothing when nothing has changed since the last save.
  void save() override;
  void load() override;
  void removeFile() override;
  void updateFilename() override;

private:
  class Reader;

  [[nodiscard]] std::string serialize() const;
  void checkInfoHash(Reader& reader) const;
  void changePieceLength(const BitfieldMan& saved, bool hasInFlightPieces);

  std::shared_ptr<DownloadContext> downloadContext_;
  std::shared_ptr<PieceStorage> pieceStorage_;
  const Option& option_;
  std::string filename_;
  std::string infoHash_;
  std::string lastDigest_; ///< Of the content that is known to be on disk.
  int64_t uploadLengthAtStartup_ = 0;
};

} // namespace korvo
