/*
 * Lends pieces from the piece storage to connections and records each loan in usedSegmentEntries_.
 * Checkouts pass through checkoutSegment(), which wraps the piece in a segment and resumes it;
 * completeSegment() and the cancel methods end the loan. A cancel notes in
 * segmentWrittenLengthMemo_ how far the segment had got, and a later checkout of that index reads
 * the note. ignoreBitfield_ steers which pieces getSegment() asks for, and the registered peer
 * statistics decide whether a holder counts as idle.
 */
#include "storage/segment/SegmentMan.h"

#include <algorithm>

#include "core/Exception.h"
#include "core/log/log.h"
#include "storage/disk/WrDiskCacheEntry.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/PieceStorage.h"
#include "storage/segment/GrowSegment.h"
#include "storage/segment/PiecedSegment.h"
#include "storage/stat/PeerStat.h"

namespace korvo {

namespace {

void flushWrDiskCache(Piece& piece)
{
  if (const WrDiskCacheEntry* entry = piece.getWrDiskCacheEntry()) {
    KV_LOG_DEBUG("Flushing cached data, size=%lu", entry->getSize());
    piece.flushWrCache();
  }
}

void flushWrDiskCache(Segment& segment)
{
  try {
    flushWrDiskCache(*segment.getPiece());
  } catch (const DownloadFailureException&) {
    // The progress may include cached bytes that did not reach the disk, so it is dropped before
    // the error travels on.
    segment.clear();
    throw;
  }
}

} // namespace

SegmentMan::SegmentMan(std::shared_ptr<DownloadContext> downloadContext,
                       std::shared_ptr<PieceStorage> pieceStorage)
    : downloadContext_(std::move(downloadContext)), pieceStorage_(std::move(pieceStorage)),
      ignoreBitfield_(downloadContext_->getPieceLength(), downloadContext_->getTotalLength())
{
  ignoreBitfield_.enableFilter();
}

std::shared_ptr<Segment> SegmentMan::checkoutSegment(cuid_t cuid, std::shared_ptr<Piece> piece)
{
  if (!piece) {
    return nullptr;
  }
  KV_LOG_DEBUG("Attach segment#%lu to CUID#%ld.", piece->getIndex(), cuid);
  flushWrDiskCache(*piece);
  piece->setUsedBySegment(true);

  std::shared_ptr<Segment> segment;
  // A length of 0 stands for a piece whose end is unknown. Its GrowSegment starts at 0 and also
  // reports length 0, so resumeWithinBlock() is skipped below.
  if (piece->getLength() == 0) {
    segment = std::make_shared<GrowSegment>(std::move(piece));
  } else {
    segment = std::make_shared<PiecedSegment>(downloadContext_->getPieceLength(), std::move(piece));
  }
  usedSegmentEntries_.push_back({cuid, segment});
  KV_LOG_DEBUG("index=%lu, length=%ld, segmentLength=%ld, writtenLength=%ld", segment->getIndex(),
               segment->getLength(), segment->getSegmentLength(), segment->getWrittenLength());
  if (segment->getLength() > 0) {
    resumeWithinBlock(*segment);
  }
  return segment;
}

void SegmentMan::resumeWithinBlock(Segment& segment) const
{
  Piece& piece = *segment.getPiece();
  if (const auto memo = segmentWrittenLengthMemo_.find(segment.getIndex());
      memo != segmentWrittenLengthMemo_.end()) {
    KV_LOG_DEBUG("writtenLength(in memo)=%ld, writtenLength=%ld", memo->second,
                 segment.getWrittenLength());
    // A whole block more would be marked completed already, had its bytes been kept.
    const int64_t ahead = memo->second - segment.getWrittenLength();
    // With blocks of 16 in a piece of 64 and a memo of 40, two completed blocks give 32, so
    // `ahead` is 8 and writing resumes at 40. A memo of 50 would be 18 ahead, more than a block,
    // and is ignored.
    if (ahead > 0 && ahead < piece.getBlockLength() && memo->second < segment.getLength()) {
      segment.updateWrittenLength(ahead);
    }
  }
  // The running digest must not vouch for bytes that are about to be overwritten.
  if (piece.getHashedLength() > segment.getWrittenLength()) {
    piece.destroyHashContext();
  }
}

std::shared_ptr<Segment> SegmentMan::getSegment(cuid_t cuid, int64_t minSplitSize)
{
  return checkoutSegment(cuid, pieceStorage_->getMissingPiece(
                                   minSplitSize, ignoreBitfield_.getFilterBitfield(), cuid));
}

void SegmentMan::getSegment(Segments& segments, cuid_t cuid, int64_t minSplitSize,
                            const FileEntry& fileEntry, size_t maxSegments)
{
  // A copy, so that the restriction to this file ends with the call.
  BitfieldMan ignore = ignoreBitfield_;
  ignore.addNotFilter(fileEntry.getOffset(), fileEntry.getLength());

  // A piece shared with a neighbour may resume outside the file. It is held until the end, or it
  // would be chosen again.
  Segments outside;
  while (segments.size() < maxSegments) {
    auto segment = checkoutSegment(
        cuid, pieceStorage_->getMissingPiece(minSplitSize, ignore.getFilterBitfield(), cuid));
    if (!segment) {
      break;
    }
    // With pieces of 10 and a file covering bytes 15 to 29, an untouched piece 1 would start
    // writing at 10, before the file, and goes to `outside`.
    const int64_t position = segment->getPositionToWrite();
    const bool inside = fileEntry.getOffset() <= position && position < fileEntry.getLastOffset();
    (inside ? segments : outside).push_back(std::move(segment));
  }
  for (const auto& segment : outside) {
    cancelSegment(cuid, *segment);
  }
}

bool SegmentMan::isPastLastPiece(size_t index) const
{
  // A download of unknown length has no pieces, but a growing piece 0.
  return index > 0 && index >= downloadContext_->getNumPieces();
}

std::shared_ptr<Segment> SegmentMan::getSegmentWithIndex(cuid_t cuid, size_t index)
{
  return isPastLastPiece(index)
             ? nullptr
             : checkoutSegment(cuid, pieceStorage_->getMissingPiece(index, cuid));
}

// Null when nobody holds the piece or its holder has written to it. A caller that already holds it
// gets the same segment back. A holder without a registered statistic counts as idle.
std::shared_ptr<Segment> SegmentMan::getCleanSegmentIfOwnerIsIdle(cuid_t cuid, size_t index)
{
  const auto entry = std::ranges::find(usedSegmentEntries_, index, &SegmentEntry::getIndex);
  if (entry == usedSegmentEntries_.end() || entry->segment->getWrittenLength() > 0) {
    return nullptr;
  }
  if (entry->cuid == cuid) {
    return entry->segment;
  }
  if (const auto stat = getPeerStat(entry->cuid); stat && stat->getStatus() != NetStat::IDLE) {
    return nullptr;
  }
  // This ends all loans of the idle holder, not just this one. It also invalidates `entry`, so
  // only `cuid` and `index` are used afterwards.
  cancelSegment(entry->cuid);
  return getSegmentWithIndex(cuid, index);
}

size_t SegmentMan::SegmentEntry::getIndex() const
{
  return segment->getIndex();
}

void SegmentMan::getInFlightSegment(Segments& segments, cuid_t cuid) const
{
  for (const auto& entry : usedSegmentEntries_) {
    if (entry.cuid == cuid) {
      segments.push_back(entry.segment);
    }
  }
}

bool SegmentMan::completeSegment(cuid_t cuid, Segment& segment)
{
  // The cached data goes out before the piece is credited; if that throws, the piece is neither
  // completed nor advertised, and its entry stays.
  flushWrDiskCache(segment);
  const size_t index = segment.getIndex();
  pieceStorage_->completePiece(segment.getPiece());
  pieceStorage_->advertisePiece(cuid, index, global::wallclock());
  // A note left behind would be applied if this index were ever handed out again.
  segmentWrittenLengthMemo_.erase(index);

  // The loan is found by index alone; `cuid` serves only the advertisement.
  const auto entry = std::ranges::find(usedSegmentEntries_, index, &SegmentEntry::getIndex);
  if (entry == usedSegmentEntries_.end()) {
    return false;
  }
  usedSegmentEntries_.erase(entry);
  return true;
}

void SegmentMan::cancelSegmentInternal(cuid_t cuid, Segment& segment)
{
  KV_LOG_DEBUG("Canceling segment#%lu", segment.getIndex());
  flushWrDiskCache(segment);
  if (segment.complete() && !pieceStorage_->hasPiece(segment.getIndex())) {
    // All bytes came, but the piece was never accepted: nobody could resume it.
    segment.clear();
  }
  segment.getPiece()->setUsedBySegment(false);
  pieceStorage_->cancelPiece(segment.getPiece(), cuid);
  // Noted after the possible clear above, so a piece that was not accepted is remembered with 0
  // and starts over.
  segmentWrittenLengthMemo_[segment.getIndex()] = segment.getWrittenLength();
  KV_LOG_DEBUG("Memorized segment index=%lu, writtenLength=%ld", segment.getIndex(),
               segment.getWrittenLength());
}

template <typename Predicate>
void SegmentMan::cancelSegmentsIf(Predicate predicate)
{
  // erase() already returns the following entry, so the loop steps forward itself only past
  // entries it keeps.
  for (auto entry = usedSegmentEntries_.begin(); entry != usedSegmentEntries_.end();) {
    if (predicate(*entry)) {
      cancelSegmentInternal(entry->cuid, *entry->segment);
      entry = usedSegmentEntries_.erase(entry);
    } else {
      ++entry;
    }
  }
}

void SegmentMan::cancelSegment(cuid_t cuid)
{
  cancelSegmentsIf([=](const SegmentEntry& entry) { return entry.cuid == cuid; });
}

void SegmentMan::cancelSegment(cuid_t cuid, const Segment& segment)
{
  // The index is copied up front because erasing the entry may destroy `segment`.
  cancelSegmentsIf([cuid, index = segment.getIndex()](const SegmentEntry& entry) {
    return entry.cuid == cuid && entry.getIndex() == index;
  });
}

void SegmentMan::cancelAllSegments()
{
  cancelSegmentsIf([](const SegmentEntry&) { return true; });
}

void SegmentMan::registerPeerStat(std::shared_ptr<PeerStat> peerStat)
{
  peerStats_.push_back(std::move(peerStat));
}

std::shared_ptr<PeerStat> SegmentMan::getPeerStat(cuid_t cuid) const
{
  const auto stat = std::ranges::find(peerStats_, cuid, &PeerStat::getCuid);
  return stat == peerStats_.end() ? nullptr : *stat;
}

// The byte sum moves to whichever connection is faster: if 100 bytes at speed 5 are stored and 40
// bytes at speed 8 arrive, the newcomer takes the place with 140. On a tie the stored one stays.
// Passing the same connection twice would count its bytes twice.
void SegmentMan::updateFastestPeerStat(const std::shared_ptr<PeerStat>& peerStat)
{
  const auto fastest = std::ranges::find_if(fastestPeerStats_, [&](const auto& stat) {
    return stat->getHostname() == peerStat->getHostname() &&
           stat->getProtocol() == peerStat->getProtocol();
  });
  if (fastest == fastestPeerStats_.end()) {
    fastestPeerStats_.push_back(peerStat);
  } else if ((*fastest)->getAvgDownloadSpeed() >= peerStat->getAvgDownloadSpeed()) {
    (*fastest)->addSessionDownloadLength(peerStat->getSessionDownloadLength());
  } else {
    peerStat->addSessionDownloadLength((*fastest)->getSessionDownloadLength());
    *fastest = peerStat;
  }
}

void SegmentMan::ignoreSegmentFor(const FileEntry& fileEntry)
{
  KV_LOG_DEBUG("ignoring segment for path=%s, offset=%ld, length=%ld", fileEntry.getPath().c_str(),
               fileEntry.getOffset(), fileEntry.getLength());
  ignoreBitfield_.addFilter(fileEntry.getOffset(), fileEntry.getLength());
}

void SegmentMan::recognizeSegmentFor(const FileEntry& fileEntry)
{
  ignoreBitfield_.removeFilter(fileEntry.getOffset(), fileEntry.getLength());
}

bool SegmentMan::downloadFinished() const
{
  return pieceStorage_->downloadFinished();
}

int64_t SegmentMan::getTotalLength() const
{
  return pieceStorage_->getTotalLength();
}

int64_t SegmentMan::getDownloadLength() const
{
  return pieceStorage_->getCompletedLength();
}

bool SegmentMan::hasSegment(size_t index) const
{
  return pieceStorage_->hasPiece(index);
}

size_t SegmentMan::countFreePieceFrom(size_t index) const
{
  // With pieces 3 to 6 free and 7 in use, index 3 gives 7 - 3 = 4. A download without pieces gives
  // 0 for every index.
  if (index >= downloadContext_->getNumPieces() || pieceStorage_->hasPiece(index) ||
      pieceStorage_->isPieceUsed(index)) {
    return 0;
  }
  return pieceStorage_->getNextUsedIndex(index) - index;
}

} // namespace korvo
