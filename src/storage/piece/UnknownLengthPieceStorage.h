#pragma once

#include <memory>

#include "storage/piece/BitfieldMan.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

class DownloadContext;

/// The piece storage of a single file whose length is unknown or 0. The whole download is piece 0,
/// which one connection at a time holds and which grows as bytes arrive. Completing it fixes the
/// length; cancelling it credits nothing.
///
/// What only peers or a resumed download need throws FatalException.
class UnknownLengthPieceStorage final : public PieceStorage {
public:
  explicit UnknownLengthPieceStorage(std::shared_ptr<DownloadContext> downloadContext);

  void setDiskWriterFactory(std::shared_ptr<DiskWriterFactory> factory) override;
  void initStorage() override;
  [[nodiscard]] const std::shared_ptr<DiskAdaptor>& getDiskAdaptor() const override
  {
    return diskAdaptor_;
  }

  using PieceStorage::getMissingPiece;
  [[nodiscard]] std::shared_ptr<Piece>
  getMissingPiece(int64_t minSplitSize, ByteView ignoreBitfield, cuid_t cuid) override;
  [[nodiscard]] std::shared_ptr<Piece> getMissingPiece(size_t index, cuid_t cuid) override;
  void completePiece(const std::shared_ptr<Piece>& piece) override;
  void cancelPiece(const std::shared_ptr<Piece>& piece, cuid_t cuid) override;
  void markAllPiecesDone() override;

  [[nodiscard]] std::shared_ptr<Piece> getPiece(size_t index) const override;
  [[nodiscard]] bool hasPiece(size_t index) const override { return index == 0 && finished_; }
  [[nodiscard]] bool isPieceUsed(size_t index) const override { return index == 0 && piece_; }
  [[nodiscard]] int64_t getTotalLength() const override { return totalLength_; }
  [[nodiscard]] int64_t getFilteredTotalLength() const override { return totalLength_; }
  [[nodiscard]] int64_t getCompletedLength() const override;
  [[nodiscard]] int64_t getFilteredCompletedLength() const override { return getCompletedLength(); }
  [[nodiscard]] bool downloadFinished() const override { return finished_; }
  [[nodiscard]] bool allDownloadFinished() const override { return finished_; }
  /// Empty until the download has finished.
  [[nodiscard]] ByteView getBitfield() const override { return bitfield_.getBitfield(); }
  /// A finished download whose check found a piece missing is no longer finished.
  void setBitfield(ByteView bitfield) override;

  // There is no filter, end game, write cache, resumable progress or swarm.

  void setupFileFilter() override {}
  void clearFileFilter() override {}
  [[nodiscard]] bool isSelectiveDownloadingMode() const override { return false; }
  void enterEndGame() override {}
  [[nodiscard]] bool isEndGame() const override { return false; }
  [[nodiscard]] size_t getNextUsedIndex(size_t) const override { return 0; }
  [[nodiscard]] Pieces getInFlightPieces() const override { return {}; }
  [[nodiscard]] size_t countInFlightPiece() const override { return 0; }
  void addInFlightPiece(const Pieces&) override {}
  void onDownloadIncomplete() override {}
  [[nodiscard]] WrDiskCache* getWrDiskCache() const override { return nullptr; }
  void flushWrDiskCacheEntry(bool) override {}
  void advertisePiece(cuid_t, size_t, const Timer&) override {}
  void removeAdvertisedPiece(const Timer&) override {}
  void addPieceStats(size_t) override {}
  void addPieceStats(ByteView) override {}
  void subtractPieceStats(ByteView) override {}
  void updatePieceStats(ByteView, ByteView) override {}

  [[nodiscard]] bool hasMissingPiece(const Peer&) const override { unsupported(); }
  [[nodiscard]] bool hasMissingUnusedPiece() const override { unsupported(); }
  [[nodiscard]] Pieces getMissingPiece(size_t, const Peer&, std::span<const size_t>,
                                       cuid_t) override
  {
    unsupported();
  }
  [[nodiscard]] Pieces getMissingFastPiece(size_t, const Peer&, std::span<const size_t>,
                                           cuid_t) override
  {
    unsupported();
  }
  [[nodiscard]] int32_t getPieceLength(size_t) const override { unsupported(); }
  /// Only a length of 0, which starts the download over, is supported.
  void markPiecesDone(int64_t length) override;
  void markPieceMissing(size_t) override { unsupported(); }
  uint64_t getAdvertisedPieceIndexes(std::vector<size_t>&, uint64_t) const override
  {
    unsupported();
  }

private:
  [[noreturn]] static void unsupported();
  void createBitfield();

  std::shared_ptr<DownloadContext> downloadContext_;
  std::shared_ptr<DiskWriterFactory> diskWriterFactory_;
  std::shared_ptr<DiskAdaptor> diskAdaptor_;
  std::shared_ptr<Piece> piece_; ///< While a connection holds it.
  BitfieldMan bitfield_;
  int64_t totalLength_ = 0;
  bool finished_ = false;
};

} // namespace korvo
