/*
 * Declares the storage that ties together a bitfield of the whole download, the Piece objects in
 * flight and the disk adaptor below them. The bitfield answers most questions about state
 * directly, while usedPieces_ adds the progress inside unfinished pieces. After construction, a
 * disk writer factory can be set, then initStorage() creates the adaptor, and from there pieces
 * are checked out and either completed or cancelled. Statistics for choosing among the pieces of
 * peers come into being only when something first needs them.
 */
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <vector>

#include "core/time/Timer.h"
#include "storage/piece/BitfieldMan.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

// Forward declarations are enough here, because the members hold these types by pointer or
// reference.
class DownloadContext;
class Option;
class PieceSelector;
class PieceStatMan;
class StreamPieceSelector;

/// The piece storage of every torrent, and of every other download whose length is known and not 0.
class DefaultPieceStorage final : public PieceStorage {
public:
  /// `option` must outlive the storage. Throws DownloadFailureException when the download has too
  /// many pieces.
  DefaultPieceStorage(std::shared_ptr<DownloadContext> downloadContext, const Option& option);
  // Defined in the source file, where the selectors are complete types, as unique_ptr needs to
  // delete them.
  ~DefaultPieceStorage() override;

  /// Pieces checked out from now on use this cache. A download into memory must not be given one.
  void setWrDiskCache(WrDiskCache* cache) noexcept { wrDiskCache_ = cache; }
  /// Runs when completePiece() finishes the selected download: where a torrent turns to seeding.
  void setDownloadFinishedHandler(std::function<void()> handler)
  {
    onDownloadFinished_ = std::move(handler);
  }
  /// Replaces the choice among a peer's pieces, which is rarest first by default.
  void setPieceSelector(std::unique_ptr<PieceSelector> selector);
  /// Takes the selector out, to be wrapped and set again.
  [[nodiscard]] std::unique_ptr<PieceSelector> popPieceSelector();

  void setDiskWriterFactory(std::shared_ptr<DiskWriterFactory> factory) override;
  void initStorage() override;
  [[nodiscard]] const std::shared_ptr<DiskAdaptor>& getDiskAdaptor() const override
  {
    return diskAdaptor_;
  }
  void setupFileFilter() override;
  void clearFileFilter() override;
  [[nodiscard]] bool isSelectiveDownloadingMode() const override
  {
    return bitfieldMan_.isFilterEnabled();
  }

  using PieceStorage::getMissingPiece;
  [[nodiscard]] std::shared_ptr<Piece>
  getMissingPiece(int64_t minSplitSize, ByteView ignoreBitfield, cuid_t cuid) override;
  [[nodiscard]] std::shared_ptr<Piece> getMissingPiece(size_t index, cuid_t cuid) override;

  [[nodiscard]] bool hasMissingPiece(const Peer& peer) const override;
  [[nodiscard]] bool hasMissingUnusedPiece() const override;
  [[nodiscard]] Pieces getMissingPiece(size_t minMissingBlocks, const Peer& peer,
                                       std::span<const size_t> excludedIndexes,
                                       cuid_t cuid) override;
  [[nodiscard]] Pieces getMissingFastPiece(size_t minMissingBlocks, const Peer& peer,
                                           std::span<const size_t> excludedIndexes,
                                           cuid_t cuid) override;
  /// The same among the pieces that are set in `offered`.
  [[nodiscard]] Pieces getMissingPiece(size_t minMissingBlocks, ByteView offered,
                                       std::span<const size_t> excludedIndexes, cuid_t cuid);
  // Lasts for the life of the storage; no method switches it off again.
  void enterEndGame() override { endGame_ = true; }
  [[nodiscard]] bool isEndGame() const override { return endGame_; }

  void completePiece(const std::shared_ptr<Piece>& piece) override;
  void cancelPiece(const std::shared_ptr<Piece>& piece, cuid_t cuid) override;

  [[nodiscard]] std::shared_ptr<Piece> getPiece(size_t index) const override;
  [[nodiscard]] int32_t getPieceLength(size_t index) const override
  {
    return bitfieldMan_.getBlockLength(index);
  }
  [[nodiscard]] bool hasPiece(size_t index) const override { return bitfieldMan_.isBitSet(index); }
  [[nodiscard]] bool isPieceUsed(size_t index) const override
  {
    return bitfieldMan_.isUseBitSet(index);
  }
  // The search begins after `index`, so a piece in use does not find itself. The result is the
  // number of pieces when none follows.
  [[nodiscard]] size_t getNextUsedIndex(size_t index) const override
  {
    return bitfieldMan_.getFirstTakenIndex(index + 1);
  }
  [[nodiscard]] int64_t getTotalLength() const override { return bitfieldMan_.getTotalLength(); }
  [[nodiscard]] int64_t getFilteredTotalLength() const override
  {
    return bitfieldMan_.getFilteredTotalLength();
  }
  [[nodiscard]] int64_t getCompletedLength() const override;
  [[nodiscard]] int64_t getFilteredCompletedLength() const override;
  // In a selective download this can be true while pieces outside the filter are still missing.
  [[nodiscard]] bool downloadFinished() const override
  {
    return bitfieldMan_.isFilteredAllBitSet();
  }
  [[nodiscard]] bool allDownloadFinished() const override { return bitfieldMan_.isAllBitSet(); }
  // A view of the live bits, not a snapshot: later completions show through it, and it must not
  // outlive the storage.
  [[nodiscard]] ByteView getBitfield() const override { return bitfieldMan_.getBitfield(); }
  [[nodiscard]] Pieces getInFlightPieces() const override;
  // Also counts partly finished pieces that nobody is working on at the moment.
  [[nodiscard]] size_t countInFlightPiece() const override { return usedPieces_.size(); }

  void setBitfield(ByteView bitfield) override;
  void addInFlightPiece(const Pieces& pieces) override;
  void markAllPiecesDone() override;
  void markPiecesDone(int64_t length) override;
  void markPieceMissing(size_t index) override;
  void onDownloadIncomplete() override;

  [[nodiscard]] WrDiskCache* getWrDiskCache() const override { return wrDiskCache_; }
  void flushWrDiskCacheEntry(bool releaseEntries) override;

  void advertisePiece(cuid_t cuid, size_t index, const Timer& registeredTime) override;
  uint64_t getAdvertisedPieceIndexes(std::vector<size_t>& indexes,
                                     uint64_t lastHaveIndex) const override;
  void removeAdvertisedPiece(const Timer& expiry) override;

  void addPieceStats(size_t index) override;
  void addPieceStats(ByteView bitfield) override;
  void subtractPieceStats(ByteView bitfield) override;
  void updatePieceStats(ByteView newBitfield, ByteView oldBitfield) override;

private:
  // One announcement of a piece we have. `haveIndex` is its place in the sequence of
  // announcements, while `index` is the piece.
  struct HaveEntry {
    uint64_t haveIndex = 0;
    cuid_t cuid = 0;
    size_t index = 0;
    Timer registeredTime;
  };

  // Marks the piece as in use and adds the user, creating the Piece if needed. The caller must
  // have checked that it is in range and not completed.
  std::shared_ptr<Piece> checkOutPiece(size_t index, cuid_t cuid);
  Pieces checkOutSelected(size_t minMissingBlocks, cuid_t cuid);
  Pieces checkOutShared(size_t minMissingBlocks, cuid_t cuid);
  [[nodiscard]] std::shared_ptr<Piece> makePiece(size_t index) const;
  void addUsedPiece(std::shared_ptr<Piece> piece);
  [[nodiscard]] std::shared_ptr<Piece> findUsedPiece(size_t index) const;
  void deleteUsedPiece(size_t index);
  // To be called after the completed bits change in bulk, so that no completed piece stays in
  // flight.
  void onBitfieldReplaced();
  void updateWantedPieces();
  const std::shared_ptr<PieceStatMan>& getPieceStatMan();
  PieceSelector& getPieceSelector();

  std::shared_ptr<DownloadContext> downloadContext_;
  const Option& option_;
  // Must stay declared after downloadContext_ and before streamPieceSelector_, because members are
  // initialized in this order and each of these is built from the one before.
  BitfieldMan bitfieldMan_;
  std::shared_ptr<DiskWriterFactory> diskWriterFactory_;
  // Null until initStorage().
  std::shared_ptr<DiskAdaptor> diskAdaptor_;
  // Not owned. When null, pieces get no cache entry and flushWrDiskCacheEntry() does nothing.
  WrDiskCache* wrDiskCache_ = nullptr;
  // Sorted by index. An entry can outlast its last user to keep the finished blocks, so being here
  // does not mean being in use.
  std::map<size_t, std::shared_ptr<Piece>> usedPieces_; ///< The pieces in flight.
  std::unique_ptr<StreamPieceSelector> streamPieceSelector_;
  std::function<void()> onDownloadFinished_;

  // Made on first use, so that only torrents pay for them.
  std::shared_ptr<PieceStatMan> pieceStatMan_;
  // Empty again after popPieceSelector(), until one is set or the default is needed.
  std::unique_ptr<PieceSelector> pieceSelector_;
  std::vector<uint8_t> candidates_; ///< Scratch space of one checkout for a peer.

  // Sorted by haveIndex and by registeredTime alike; both lookups are binary searches that depend
  // on it.
  std::vector<HaveEntry> haves_;
  // Starts at 1, so that a reader can pass 0 to say it has seen nothing yet.
  uint64_t nextHaveIndex_ = 1;
  bool endGame_ = false;
};

} // namespace korvo
