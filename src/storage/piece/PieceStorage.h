#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "core/bytes.h"
#include "core/cuid.h"

namespace korvo {

class DiskAdaptor;
class DiskWriterFactory;
class Peer;
class Piece;
class Timer;
class WrDiskCache;

using Pieces = std::vector<std::shared_ptr<Piece>>;

/// Which pieces of a download are done, in flight or missing. Hands pieces out to connections,
/// takes them back, and owns the way to the disk.
///
///            getMissingPiece()             completePiece()
///   missing <-----------------> in use -------------------> completed
///              cancelPiece()
///
/// A cancelled piece with some progress stays "in flight", so that the next connection goes on.
class PieceStorage {
public:
  virtual ~PieceStorage() = default;

  // Set-up.

  /// Replaces the maker of a single file's writer; call it before initStorage().
  virtual void setDiskWriterFactory(std::shared_ptr<DiskWriterFactory> factory) = 0;
  /// Creates the disk adaptor. Opens nothing.
  virtual void initStorage() = 0;
  [[nodiscard]] virtual const std::shared_ptr<DiskAdaptor>& getDiskAdaptor() const = 0;
  /// Restricts the download to the pieces of the requested files.
  virtual void setupFileFilter() = 0;
  virtual void clearFileFilter() = 0;
  [[nodiscard]] virtual bool isSelectiveDownloadingMode() const = 0;

  // Checkout for HTTP and FTP connections. Null when there is nothing to hand out.

  /// The stream piece selector's choice, never a piece that is set in `ignoreBitfield`.
  [[nodiscard]] virtual std::shared_ptr<Piece>
  getMissingPiece(int64_t minSplitSize, ByteView ignoreBitfield, cuid_t cuid) = 0;
  /// That piece, if it is selected, missing and not in use.
  [[nodiscard]] virtual std::shared_ptr<Piece> getMissingPiece(size_t index, cuid_t cuid) = 0;

  // Checkout for BitTorrent peers.

  /// Whether the peer has a selected piece that is missing here.
  [[nodiscard]] virtual bool hasMissingPiece(const Peer& peer) const = 0;
  [[nodiscard]] virtual bool hasMissingUnusedPiece() const = 0;
  /// Checks out pieces that the peer has until they lack `minMissingBlocks` blocks together.
  [[nodiscard]] virtual Pieces getMissingPiece(size_t minMissingBlocks, const Peer& peer,
                                               std::span<const size_t> excludedIndexes,
                                               cuid_t cuid) = 0;
  /// The same among the pieces that the peer lets us fetch while it chokes us.
  [[nodiscard]] virtual Pieces getMissingFastPiece(size_t minMissingBlocks, const Peer& peer,
                                                   std::span<const size_t> excludedIndexes,
                                                   cuid_t cuid) = 0;
  /// One piece that the peer has, or null.
  [[nodiscard]] std::shared_ptr<Piece>
  getMissingPiece(const Peer& peer, std::span<const size_t> excludedIndexes, cuid_t cuid)
  {
    const Pieces pieces = getMissingPiece(1, peer, excludedIndexes, cuid);
    return pieces.empty() ? nullptr : pieces.front();
  }
  /// In end game, peers also get pieces that other peers hold. It is never left.
  virtual void enterEndGame() = 0;
  [[nodiscard]] virtual bool isEndGame() const = 0;

  // Giving pieces back. A null piece is ignored.

  /// The piece's cached data must have been flushed.
  virtual void completePiece(const std::shared_ptr<Piece>& piece) = 0;
  virtual void cancelPiece(const std::shared_ptr<Piece>& piece, cuid_t cuid) = 0;

  // Progress.

  /// The piece in flight, else a fresh description that is not kept. Null past the last piece.
  [[nodiscard]] virtual std::shared_ptr<Piece> getPiece(size_t index) const = 0;
  /// 0 past the last piece.
  [[nodiscard]] virtual int32_t getPieceLength(size_t index) const = 0;
  [[nodiscard]] virtual bool hasPiece(size_t index) const = 0;
  [[nodiscard]] virtual bool isPieceUsed(size_t index) const = 0;
  /// The first piece after `index` that is completed or in use, else the number of pieces.
  [[nodiscard]] virtual size_t getNextUsedIndex(size_t index) const = 0;
  [[nodiscard]] virtual int64_t getTotalLength() const = 0;
  [[nodiscard]] virtual int64_t getFilteredTotalLength() const = 0;
  /// These two include the completed blocks of the pieces in flight.
  [[nodiscard]] virtual int64_t getCompletedLength() const = 0;
  [[nodiscard]] virtual int64_t getFilteredCompletedLength() const = 0;
  /// Every selected piece is completed.
  [[nodiscard]] virtual bool downloadFinished() const = 0;
  /// Every piece is completed.
  [[nodiscard]] virtual bool allDownloadFinished() const = 0;
  /// The completed pieces, most significant bit first.
  [[nodiscard]] virtual ByteView getBitfield() const = 0;
  [[nodiscard]] size_t getBitfieldLength() const { return getBitfield().size(); }
  /// In index order.
  [[nodiscard]] virtual Pieces getInFlightPieces() const = 0;
  [[nodiscard]] virtual size_t countInFlightPiece() const = 0;

  // Progress that comes from elsewhere: a control file, a check, an existing file.

  /// Ignored unless the length fits.
  virtual void setBitfield(ByteView bitfield) = 0;
  virtual void addInFlightPiece(const Pieces& pieces) = 0;
  virtual void markAllPiecesDone() = 0;
  /// Credits the whole blocks among the first `length` bytes. 0 forgets all progress.
  virtual void markPiecesDone(int64_t length) = 0;
  virtual void markPieceMissing(size_t index) = 0;
  /// A check has established which pieces are present, and some are not.
  virtual void onDownloadIncomplete() = 0;

  // The write cache.

  /// Null when there is none.
  [[nodiscard]] virtual WrDiskCache* getWrDiskCache() const = 0;
  /// Writes the cached data of every piece in flight. A piece whose data was lost, now or in an
  /// earlier forced flush, forgets its progress. Only after all pieces are dealt with is the first
  /// such loss thrown, as DownloadFailureException: the storage then claims nothing that is not
  /// written, so the caller should still sync, close and save the control file.
  virtual void flushWrDiskCacheEntry(bool releaseEntries) = 0;

  // Newly completed pieces, for peers to be told of.

  virtual void advertisePiece(cuid_t cuid, size_t index, const Timer& registeredTime) = 0;
  /// Appends the pieces advertised after number `lastHaveIndex` (0 at first), and returns the
  /// number to pass next time.
  virtual uint64_t getAdvertisedPieceIndexes(std::vector<size_t>& indexes,
                                             uint64_t lastHaveIndex) const = 0;
  /// Forgets what was advertised up to and including `expiry`.
  virtual void removeAdvertisedPiece(const Timer& expiry) = 0;

  // How many peers have each piece. Bitfields of another length are ignored.

  virtual void addPieceStats(size_t index) = 0;
  virtual void addPieceStats(ByteView bitfield) = 0;
  virtual void subtractPieceStats(ByteView bitfield) = 0;
  virtual void updatePieceStats(ByteView newBitfield, ByteView oldBitfield) = 0;
};

} // namespace korvo
