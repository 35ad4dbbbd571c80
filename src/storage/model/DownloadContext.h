#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/containers/SegList.h"
#include "core/time/Timer.h"
#include "storage/model/ContextAttribute.h"
#include "storage/model/FileEntry.h"
#include "storage/model/Signature.h"
#include "storage/stat/NetStat.h"

namespace korvo {

class Option;
class RequestGroup;

/// What one download fetches: its files, the pieces they are cut into, and the digests that verify
/// them. The download's bytes are the files' bytes one after the other.
///
///   | file 1        | file 2 | file 3           |
///   | piece 0 | piece 1 | piece 2 | piece 3 | 4 |
class DownloadContext {
public:
  /// A download with more pieces is refused: its length may be a server's lie.
  static constexpr size_t MAX_PIECES = size_t{1} << 24U;

  DownloadContext() = default;
  /// A download of one file, without URIs.
  DownloadContext(int32_t pieceLength, int64_t totalLength, std::string path = {});

  // Files, in ascending order of offset.

  [[nodiscard]] const FileEntries& getFileEntries() const noexcept { return fileEntries_; }
  void setFileEntries(FileEntries entries) { fileEntries_ = std::move(entries); }
  /// There must be a file.
  [[nodiscard]] const std::shared_ptr<FileEntry>& getFirstFileEntry() const;
  /// Null when no file is requested.
  [[nodiscard]] std::shared_ptr<FileEntry> getFirstRequestedFileEntry() const;
  [[nodiscard]] size_t countRequestedFileEntry() const;
  /// Whether any requested file has a URI left; for a torrent, a web seed.
  [[nodiscard]] bool hasUrisForRequestedFiles() const;
  /// The file that holds this byte of the download; null past the end.
  [[nodiscard]] std::shared_ptr<FileEntry> findFileEntryByOffset(int64_t offset) const;
  /// Whether a requested file is longer on disk than it should be.
  [[nodiscard]] bool hasOversizedFile() const;
  /// `index` counts from 1. Throws DlAbortEx when there is no such file.
  void setFilePathWithIndex(size_t index, std::string path);
  /// Requests exactly the listed files (ascending, counted from 1). An empty list requests all, and
  /// an only file is always requested.
  void setFileFilter(SegList<int> indexes);

  /// Names the control file and the download in messages. Defaults to the first file's path.
  [[nodiscard]] const std::string& getBasePath() const;
  void setBasePath(std::string path) { basePath_ = std::move(path); }

  [[nodiscard]] int64_t getTotalLength() const noexcept
  {
    return fileEntries_.empty() ? 0 : fileEntries_.back()->getLastOffset();
  }
  [[nodiscard]] bool knowsTotalLength() const noexcept { return knowsTotalLength_; }
  void setKnowsTotalLength(bool known) noexcept { knowsTotalLength_ = known; }

  // Pieces and verification. Digests are binary.

  [[nodiscard]] int32_t getPieceLength() const noexcept { return pieceLength_; }
  void setPieceLength(int32_t length) noexcept { pieceLength_ = length; }
  [[nodiscard]] size_t getNumPieces() const noexcept;
  /// Throws DownloadFailureException when there are more than MAX_PIECES pieces.
  void validateNumPieces() const;

  [[nodiscard]] const std::string& getPieceHashType() const noexcept { return pieceHashType_; }
  void setPieceHashType(std::string type) { pieceHashType_ = std::move(type); }
  [[nodiscard]] const std::vector<std::string>& getPieceHashes() const noexcept
  {
    return pieceHashes_;
  }
  void setPieceHashes(std::vector<std::string> hashes) { pieceHashes_ = std::move(hashes); }
  /// Empty when there is no digest for that piece.
  [[nodiscard]] const std::string& getPieceHash(size_t index) const;
  /// Whether there is a digest for every piece.
  [[nodiscard]] bool isPieceHashVerificationAvailable() const noexcept;

  [[nodiscard]] const std::string& getHashType() const noexcept { return hashType_; }
  [[nodiscard]] const std::string& getDigest() const noexcept { return digest_; }
  void setDigest(std::string hashType, std::string digest);
  [[nodiscard]] bool isChecksumVerified() const noexcept { return checksumVerified_; }
  void setChecksumVerified(bool verified) noexcept { checksumVerified_ = verified; }
  /// Whether there is a whole-file digest.
  [[nodiscard]] bool isChecksumVerificationAvailable() const noexcept;
  /// Some pieces count as done although their digests were never compared.
  void markPiecesUnverified() noexcept { hasUnverifiedPieces_ = true; }
  /// Whether every piece is verified as it arrives under the download's options, so that the
  /// whole-file digest has nothing to add.
  [[nodiscard]] bool pieceHashesReplaceChecksum(const Option& option) const;
  /// Whether there is a whole-file digest that is neither verified yet nor replaced by piece
  /// hashes.
  [[nodiscard]] bool isChecksumVerificationNeeded(const Option& option) const;

  /// May be null.
  [[nodiscard]] const Signature* getSignature() const noexcept { return signature_.get(); }
  void setSignature(std::unique_ptr<Signature> signature) { signature_ = std::move(signature); }

  /// Whether a Metalink that the server offers may still be followed.
  [[nodiscard]] bool getAcceptMetalink() const noexcept { return acceptMetalink_; }
  void setAcceptMetalink(bool accept) noexcept { acceptMetalink_ = accept; }

  // Attributes.

  void setAttribute(ContextAttributeType type, std::shared_ptr<ContextAttribute> attribute);
  /// Throws DlAbortEx when the slot is empty.
  [[nodiscard]] const std::shared_ptr<ContextAttribute>&
  getAttribute(ContextAttributeType type) const;
  [[nodiscard]] bool hasAttribute(ContextAttributeType type) const
  {
    return attributes_[type] != nullptr;
  }
  [[nodiscard]] const ContextAttributes& getAttributes() const noexcept { return attributes_; }

  // The owner and the statistics.

  /// Null until a group takes the context.
  [[nodiscard]] RequestGroup* getOwnerRequestGroup() const noexcept { return owner_; }
  void setOwnerRequestGroup(RequestGroup* owner) noexcept { owner_ = owner; }

  [[nodiscard]] NetStat& getNetStat() noexcept { return netStat_; }
  [[nodiscard]] const NetStat& getNetStat() const noexcept { return netStat_; }
  /// The session's statistics (or null), which the three update operations feed as well. The owner
  /// sets them when it joins a queue.
  void setSessionNetStat(NetStat* stat) noexcept { sessionNetStat_ = stat; }
  void updateDownload(size_t bytes);
  void updateUploadSpeed(size_t bytes);
  void updateUploadLength(size_t bytes);

  void resetDownloadStartTime();
  void resetDownloadStopTime();
  /// Zero while the download runs.
  [[nodiscard]] const Timer& getDownloadStopTime() const noexcept { return downloadStopTime_; }
  /// From the start time to the stop time.
  [[nodiscard]] std::chrono::nanoseconds calculateSessionTime() const;

  /// Gives the URIs of all requests back to their files, so that the download can start again.
  void releaseRuntimeResource();

private:
  FileEntries fileEntries_;
  ContextAttributes attributes_;
  std::unique_ptr<Signature> signature_;
  std::vector<std::string> pieceHashes_;
  std::string pieceHashType_;
  std::string digest_;
  std::string hashType_;
  std::string basePath_;
  RequestGroup* owner_ = nullptr;
  NetStat* sessionNetStat_ = nullptr;
  NetStat netStat_;
  Timer downloadStopTime_ = Timer::zero();
  int32_t pieceLength_ = 0;
  bool checksumVerified_ = false;
  bool hasUnverifiedPieces_ = false;
  bool knowsTotalLength_ = true;
  bool acceptMetalink_ = true;
};

} // namespace korvo
