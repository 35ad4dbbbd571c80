#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/cuid.h"
#include "storage/piece/BitfieldMan.h"

namespace korvo {

class DownloadContext;
class FileEntry;
class PeerStat;
class Piece;
class PieceStorage;
class Segment;

using Segments = std::vector<std::shared_ptr<Segment>>;

/// Hands a download's pieces to its HTTP and FTP connections as segments, and knows who holds
/// which.
///
/// Checking out, completing and cancelling write the piece's cached data first. When that fails,
/// the piece forgets its progress and DownloadFailureException is thrown.
class SegmentMan {
public:
  SegmentMan(std::shared_ptr<DownloadContext> downloadContext,
             std::shared_ptr<PieceStorage> pieceStorage);

  // Checkout. Null when there is nothing to hand out.

  [[nodiscard]] std::shared_ptr<Segment> getSegment(cuid_t cuid, int64_t minSplitSize);
  /// Fills `segments` up to `maxSegments` with segments that start writing inside one file.
  void getSegment(Segments& segments, cuid_t cuid, int64_t minSplitSize, const FileEntry& fileEntry,
                  size_t maxSegments);
  std::shared_ptr<Segment> getSegmentWithIndex(cuid_t cuid, size_t index);
  /// Takes over a piece that its holder has not begun to write, if the holder is idle.
  [[nodiscard]] std::shared_ptr<Segment> getCleanSegmentIfOwnerIsIdle(cuid_t cuid, size_t index);
  /// Appends the segments that `cuid` holds, in checkout order.
  void getInFlightSegment(Segments& segments, cuid_t cuid) const;

  // Giving segments back.

  /// Completes and advertises the piece. False when nobody held it.
  bool completeSegment(cuid_t cuid, Segment& segment);
  void cancelSegment(cuid_t cuid);
  void cancelSegment(cuid_t cuid, const Segment& segment);
  void cancelAllSegments();
  /// Forgets how far cancelled segments had got within their last block.
  void eraseSegmentWrittenLengthMemo() noexcept { segmentWrittenLengthMemo_.clear(); }

  // Statistics.

  void registerPeerStat(std::shared_ptr<PeerStat> peerStat);
  /// Null when none is registered for `cuid`.
  [[nodiscard]] std::shared_ptr<PeerStat> getPeerStat(cuid_t cuid) const;
  [[nodiscard]] const std::vector<std::shared_ptr<PeerStat>>& getPeerStats() const noexcept
  {
    return peerStats_;
  }
  /// Takes the statistics of a connection that has ended into getFastestPeerStats().
  void updateFastestPeerStat(const std::shared_ptr<PeerStat>& peerStat);
  /// For each (host, protocol), the fastest connection, carrying the bytes of all of them.
  [[nodiscard]] const std::vector<std::shared_ptr<PeerStat>>& getFastestPeerStats() const noexcept
  {
    return fastestPeerStats_;
  }

  // Files that no connection can serve for now.

  /// Keeps getSegment() away from every piece that the file touches.
  void ignoreSegmentFor(const FileEntry& fileEntry);
  void recognizeSegmentFor(const FileEntry& fileEntry);
  /// Also true for a download without pieces.
  [[nodiscard]] bool allSegmentsIgnored() const noexcept
  {
    return ignoreBitfield_.isAllFilterBitSet();
  }

  // Progress.

  [[nodiscard]] bool downloadFinished() const;
  [[nodiscard]] int64_t getTotalLength() const;
  [[nodiscard]] int64_t getDownloadLength() const;
  [[nodiscard]] bool hasSegment(size_t index) const;
  /// The length of the run of pieces, from `index` on, that are neither completed nor in use.
  [[nodiscard]] size_t countFreePieceFrom(size_t index) const;

private:
  struct SegmentEntry {
    [[nodiscard]] size_t getIndex() const;

    cuid_t cuid = 0;
    std::shared_ptr<Segment> segment;
  };

  std::shared_ptr<Segment> checkoutSegment(cuid_t cuid, std::shared_ptr<Piece> piece);
  void resumeWithinBlock(Segment& segment) const;
  template <typename Predicate>
  void cancelSegmentsIf(Predicate predicate);
  void cancelSegmentInternal(cuid_t cuid, Segment& segment);
  [[nodiscard]] bool isPastLastPiece(size_t index) const;

  std::shared_ptr<DownloadContext> downloadContext_;
  std::shared_ptr<PieceStorage> pieceStorage_;
  std::vector<SegmentEntry> usedSegmentEntries_;
  std::map<size_t, int64_t> segmentWrittenLengthMemo_;
  std::vector<std::shared_ptr<PeerStat>> peerStats_;
  std::vector<std::shared_ptr<PeerStat>> fastestPeerStats_;
  BitfieldMan ignoreBitfield_; ///< Its filter bits are the ignored pieces.
};

} // namespace korvo
