/*
 * Hands out the pieces of a download to connections and records what comes back. A checkout picks
 * an index, through the stream selector or among the pieces a peer offers, marks it in use and
 * keeps a Piece for it in usedPieces_. completePiece() turns that into a completed bit, while
 * cancelPiece() gives it up but keeps finished blocks for the next user. Bulk changes of the
 * bitfield end in onBitfieldReplaced(), which brings the pieces in flight and the statistics back
 * in line. With a write cache set, initStorage() must run before the first checkout, which passes
 * the disk adaptor to the cache.
 */
#include "storage/piece/DefaultPieceStorage.h"

#include <algorithm>
#include <cassert>
#include <exception>

#include "core/Exception.h"
#include "core/bitfield.h"
#include "core/crypto/random.h"
#include "core/log/log.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/disk/DirectDiskAdaptor.h"
#include "storage/disk/DiskWriterFactory.h"
#include "storage/disk/MultiDiskAdaptor.h"
#include "storage/disk/WrDiskCache.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/Piece.h"
#include "storage/piece/PieceSelector.h"
#include "storage/piece/PieceStatMan.h"
#include "storage/piece/StreamPieceSelector.h"

namespace korvo {

namespace {

BitfieldMan makePieceBitfield(const DownloadContext& context)
{
  // Has to come before the bitfield is built, since BitfieldMan leaves it to its caller to bound
  // the number of blocks.
  context.validateNumPieces();
  return {context.getPieceLength(), context.getTotalLength()};
}

// A name that matches none of the three gives the default selector rather than an error.
std::unique_ptr<StreamPieceSelector> makeStreamPieceSelector(std::string_view name,
                                                             const BitfieldMan& pieces)
{
  constexpr double geomBase = 1.5;
  if (name == V_INORDER) {
    return std::make_unique<InorderStreamPieceSelector>(pieces);
  }
  if (name == KV_V_RANDOM) {
    return std::make_unique<RandomStreamPieceSelector>(pieces);
  }
  if (name == KV_V_GEOM) {
    return std::make_unique<GeomStreamPieceSelector>(pieces, geomBase);
  }
  return std::make_unique<DefaultStreamPieceSelector>(pieces);
}

} // namespace

// The parameter is moved from first, so the bitfield is made from the member downloadContext_. The
// stream selector is built on the bitfield and must come after it.
DefaultPieceStorage::DefaultPieceStorage(std::shared_ptr<DownloadContext> downloadContext,
                                         const Option& option)
    : downloadContext_(std::move(downloadContext)), option_(option),
      bitfieldMan_(makePieceBitfield(*downloadContext_)),
      diskWriterFactory_(std::make_shared<DefaultDiskWriterFactory>()),
      streamPieceSelector_(
          makeStreamPieceSelector(option.get(PREF_STREAM_PIECE_SELECTOR), bitfieldMan_))
{}

DefaultPieceStorage::~DefaultPieceStorage() = default;

// Set-up.

void DefaultPieceStorage::setDiskWriterFactory(std::shared_ptr<DiskWriterFactory> factory)
{
  // Takes effect only in a later initStorage(), and there only for a download of one file.
  diskWriterFactory_ = std::move(factory);
}

void DefaultPieceStorage::initStorage()
{
  const FileEntries& files = downloadContext_->getFileEntries();
  if (files.size() == 1) {
    KV_LOG_DEBUG("Instantiating DirectDiskAdaptor");
    diskAdaptor_ = std::make_shared<DirectDiskAdaptor>(
        files.front(), getTotalLength(),
        diskWriterFactory_->newDiskWriter(files.front()->getPath()));
  } else {
    KV_LOG_DEBUG("Instantiating MultiDiskAdaptor");
    diskAdaptor_ = std::make_shared<MultiDiskAdaptor>(files, downloadContext_->getPieceLength());
  }

  // Other values leave the adaptor's own allocation method in place.
  const std::string& allocation = option_.get(PREF_FILE_ALLOCATION);
  if (allocation == V_FALLOC) {
    diskAdaptor_->setFileAllocationMethod(DiskAdaptor::FILE_ALLOC_FALLOC);
  } else if (allocation == V_TRUNC) {
    diskAdaptor_->setFileAllocationMethod(DiskAdaptor::FILE_ALLOC_TRUNC);
  }
}

// Does nothing when every file is requested, so such a download runs without a filter.
void DefaultPieceStorage::setupFileFilter()
{
  const FileEntries& files = downloadContext_->getFileEntries();
  if (std::ranges::all_of(files, &FileEntry::isRequested)) {
    return;
  }
  // The ranges add up, and a piece shared by two files is selected as soon as one of them is
  // requested. With pieces of 100 bytes, a requested file at offset 150 with length 100 covers
  // bytes 150 to 249 and so selects the whole of pieces 1 and 2.
  for (const auto& file : files) {
    if (file->isRequested()) {
      bitfieldMan_.addFilter(file->getOffset(), file->getLength());
    }
  }
  bitfieldMan_.enableFilter();
  // The filter decides which missing pieces are wanted, so the statistics must follow its changes.
  updateWantedPieces();
}

void DefaultPieceStorage::clearFileFilter()
{
  bitfieldMan_.clearFilter();
  updateWantedPieces();
}

// The pieces in flight.

std::shared_ptr<Piece> DefaultPieceStorage::makePiece(size_t index) const
{
  auto piece = std::make_shared<Piece>(index, getPieceLength(index));
  piece->setHashType(downloadContext_->getPieceHashType());
  return piece;
}

void DefaultPieceStorage::addUsedPiece(std::shared_ptr<Piece> piece)
{
  const size_t index = piece->getIndex();
  // emplace() keeps an entry that is already there; a second piece for the same index would not
  // replace it.
  usedPieces_.emplace(index, std::move(piece));
  KV_LOG_DEBUG("usedPieces_.size()=%lu", usedPieces_.size());
}

std::shared_ptr<Piece> DefaultPieceStorage::findUsedPiece(size_t index) const
{
  const auto found = usedPieces_.find(index);
  return found == usedPieces_.end() ? nullptr : found->second;
}

void DefaultPieceStorage::deleteUsedPiece(size_t index)
{
  // The extracted node keeps the piece alive until its cache is released, even if the map held the
  // last reference. An index that is not in flight is ignored.
  if (const auto node = usedPieces_.extract(index)) {
    node.mapped()->releaseWrCache();
  }
}

// The pieces become in flight but not in use, so a checkout can pick them up and go on with their
// finished blocks. Those that the bitfield has as completed are skipped, or their bytes would
// count twice.
void DefaultPieceStorage::addInFlightPiece(const Pieces& pieces)
{
  for (const auto& piece : pieces) {
    if (hasPiece(piece->getIndex())) {
      continue;
    }
    // All its blocks are there, yet the bitfield does not have it as completed. It starts again
    // from nothing, since otherwise it would have no block left to fetch.
    if (piece->pieceComplete()) {
      piece->clearAllBlock();
    }
    usedPieces_.emplace(piece->getIndex(), piece);
  }
}

Pieces DefaultPieceStorage::getInFlightPieces() const
{
  Pieces pieces;
  pieces.reserve(usedPieces_.size());
  for (const auto& [index, piece] : usedPieces_) {
    pieces.push_back(piece);
  }
  return pieces;
}

void DefaultPieceStorage::flushWrDiskCacheEntry(bool releaseEntries)
{
  if (wrDiskCache_ == nullptr) {
    return;
  }
  std::exception_ptr firstFailure;
  // A piece that fails does not keep the others from being flushed and released. Only the first
  // DownloadFailureException is kept, and it is thrown at the very end, after the spare buffers
  // are released; an exception of another kind leaves the loop at once.
  for (const auto& [index, piece] : usedPieces_) {
    try {
      piece->flushWrCache();
    } catch (const DownloadFailureException&) {
      firstFailure = firstFailure ? firstFailure : std::current_exception();
    }
    if (releaseEntries) {
      piece->releaseWrCache();
    }
  }
  if (releaseEntries) {
    wrDiskCache_->releaseSpareBuffers();
  }
  if (firstFailure) {
    std::rethrow_exception(firstFailure);
  }
}

// Checkout.

std::shared_ptr<Piece> DefaultPieceStorage::checkOutPiece(size_t index, cuid_t cuid)
{
  // The callers have already made sure that the piece is missing and may be taken; only the filter
  // is asserted here.
  assert(!bitfieldMan_.isFilterEnabled() || bitfieldMan_.isFilterBitSet(index));
  bitfieldMan_.setUseBit(index);
  // A piece left behind by an earlier user is handed out again with its finished blocks. In the
  // end game this is also how several connections come to share one Piece.
  auto piece = findUsedPiece(index);
  if (!piece) {
    piece = makePiece(index);
    addUsedPiece(piece);
  }
  piece->addUser(cuid);
  // A piece can be in flight without a cache entry, for example after addInFlightPiece(), while
  // one that is shared may have its entry already.
  if (wrDiskCache_ != nullptr && piece->getWrDiskCacheEntry() == nullptr) {
    piece->initWrCache(*wrDiskCache_, diskAdaptor_);
  }
  return piece;
}

std::shared_ptr<Piece> DefaultPieceStorage::getMissingPiece(int64_t minSplitSize,
                                                            ByteView ignoreBitfield, cuid_t cuid)
{
  const auto index = streamPieceSelector_->select(minSplitSize, ignoreBitfield);
  return index ? checkOutPiece(*index, cuid) : nullptr;
}

std::shared_ptr<Piece> DefaultPieceStorage::getMissingPiece(size_t index, cuid_t cuid)
{
  // Both tests also reject an index past the last piece. hasPiece() and isPieceUsed() answer false
  // for such an index and would let it through to the checkout.
  const bool selected = bitfieldMan_.isFilterEnabled() ? bitfieldMan_.isFilterBitSet(index)
                                                       : index < bitfieldMan_.countBlock();
  return selected && !hasPiece(index) && !isPieceUsed(index) ? checkOutPiece(index, cuid) : nullptr;
}

// With 10 pieces missing and 4 in flight, at least 6 are free and no search is needed. With 4 and
// 4 the bits must be searched, because a piece can be in flight without a user.
bool DefaultPieceStorage::hasMissingUnusedPiece() const
{
  // Only pieces in flight are ever in use, so the counts answer until the very end.
  return bitfieldMan_.countMissingBlock() > usedPieces_.size() ||
         bitfieldMan_.getFirstMissingUnusedIndex();
}

Pieces DefaultPieceStorage::getMissingPiece(size_t minMissingBlocks, ByteView offered,
                                            std::span<const size_t> excludedIndexes, cuid_t cuid)
{
  // Filled below with the missing pieces that the peer offers. Pieces in use are among them only
  // in the end game.
  candidates_.resize(bitfieldMan_.getBitfieldLength());
  if (minMissingBlocks == 0 ||
      !(endGame_ ? bitfieldMan_.getAllMissingIndexes(candidates_, offered)
                 : bitfieldMan_.getAllMissingUnusedIndexes(candidates_, offered))) {
    return {};
  }
  const size_t numPieces = bitfieldMan_.countBlock();
  // The bit is tested first because flipBit() would switch a clear one on. If index 5 is excluded
  // twice, the first round clears it and the second leaves it alone.
  for (const size_t index : excludedIndexes) {
    if (index < numPieces && bitfield::test(candidates_, numPieces, index)) {
      bitfield::flipBit(candidates_, index);
    }
  }
  return endGame_ ? checkOutShared(minMissingBlocks, cuid)
                  : checkOutSelected(minMissingBlocks, cuid);
}

Pieces DefaultPieceStorage::checkOutSelected(size_t minMissingBlocks, cuid_t cuid)
{
  Pieces pieces;
  // Only missing blocks count towards the goal. For 20 blocks and pieces that lack 16 each, two
  // are taken, as 16 is too few and 32 is enough.
  for (size_t blocks = 0; blocks < minMissingBlocks; blocks += pieces.back()->countMissingBlock()) {
    const auto index = getPieceSelector().select(candidates_, bitfieldMan_.countBlock());
    if (!index) {
      break;
    }
    pieces.push_back(checkOutPiece(*index, cuid));
    // The selector is given candidates_ and not the use bit just set, so without this it could
    // choose the same piece again.
    bitfield::flipBit(candidates_, *index);
  }
  return pieces;
}

Pieces DefaultPieceStorage::checkOutShared(size_t minMissingBlocks, cuid_t cuid)
{
  std::vector<size_t> indexes;
  bitfield::getFirstNSetBitIndex(std::back_inserter(indexes), SIZE_MAX, expr::array(candidates_),
                                 bitfieldMan_.countBlock());
  // In bitfield order, connections would start on the same low pieces and fetch the same blocks;
  // shuffling spreads them out.
  std::shuffle(indexes.begin(), indexes.end(), SimpleRandomizer::getInstance());

  Pieces pieces;
  size_t blocks = 0;
  for (auto index = indexes.begin(); index != indexes.end() && blocks < minMissingBlocks; ++index) {
    // A piece held by a segment is not shared, even in the end game.
    if (const auto held = findUsedPiece(*index); !held || !held->getUsedBySegment()) {
      pieces.push_back(checkOutPiece(*index, cuid));
      blocks += pieces.back()->countMissingBlock();
    }
  }
  return pieces;
}

// Giving pieces back.

void DefaultPieceStorage::completePiece(const std::shared_ptr<Piece>& piece)
{
  if (!piece) {
    return;
  }
  const size_t index = piece->getIndex();
  // The piece passed in may no longer be the one in the map, so its cache is released here and not
  // left to deleteUsedPiece().
  piece->releaseWrCache();
  deleteUsedPiece(index);
  // With everything completed there is nothing to record, and a late duplicate must not run the
  // finished handler again.
  if (allDownloadFinished()) {
    return;
  }
  bitfieldMan_.setBit(index);
  bitfieldMan_.unsetUseBit(index);
  // Our own copy counts in the statistics like a peer's, in line with getPieceStatMan(), which
  // starts from our bitfield.
  if (pieceStatMan_) {
    pieceStatMan_->setWanted(index, false);
    pieceStatMan_->addPieceStats(index);
  }
  if (!downloadFinished()) {
    return;
  }

  downloadContext_->resetDownloadStopTime();
  if (isSelectiveDownloadingMode()) {
    KV_LOG_NOTICE(_("Download of selected files was complete."));
  } else {
    KV_LOG_INFO(_("The download was complete."));
  }
  // Runs last, so that the handler finds the bitfield, the statistics and the stop time up to
  // date.
  if (onDownloadFinished_) {
    onDownloadFinished_();
  }
}

void DefaultPieceStorage::cancelPiece(const std::shared_ptr<Piece>& piece, cuid_t cuid)
{
  if (!piece) {
    return;
  }
  piece->removeUser(cuid);
  const size_t index = piece->getIndex();
  const auto inFlight = findUsedPiece(index);
  if (inFlight && inFlight != piece) {
    return; // The piece has been dropped since, and its index is now somebody else's.
  }
  // Others may share the piece in the end game; it stays in use until the last of them lets go.
  if (!piece->getUsed()) {
    bitfieldMan_.unsetUseBit(index);
  }
  if (inFlight && piece->pieceComplete()) {
    // It was never accepted, and without a missing block nobody could go on with it.
    piece->clearAllBlock();
  }
  // Partial progress stays in flight for the next checkout. The test must follow the clearing
  // above, so that a piece emptied there is dropped as well.
  if (!endGame_ && piece->getCompletedLength() == 0) {
    deleteUsedPiece(index);
  }
}

// Progress.

std::shared_ptr<Piece> DefaultPieceStorage::getPiece(size_t index) const
{
  // A piece that is not in flight gets a temporary object that never enters usedPieces_, so
  // changing it does not change the storage. An index past the end gives null.
  auto piece = findUsedPiece(index);
  if (!piece && index < bitfieldMan_.countBlock()) {
    piece = makePiece(index);
    if (hasPiece(index)) {
      piece->setAllBlock();
    }
  }
  return piece;
}

int64_t DefaultPieceStorage::getCompletedLength() const
{
  int64_t length = bitfieldMan_.getCompletedLength();
  for (const auto& [index, piece] : usedPieces_) {
    length += piece->getCompletedLength();
  }
  return std::min(length, getTotalLength());
}

// Filter bits are consulted even while the filter is off; before the first filter operation,
// pieces in flight add nothing.
int64_t DefaultPieceStorage::getFilteredCompletedLength() const
{
  int64_t length = bitfieldMan_.getFilteredCompletedLength();
  for (const auto& [index, piece] : usedPieces_) {
    length += bitfieldMan_.isFilterBitSet(index) ? piece->getCompletedLength() : 0;
  }
  return length;
}

void DefaultPieceStorage::setBitfield(ByteView bitfield)
{
  bitfieldMan_.setBitfield(bitfield);
  onBitfieldReplaced();
  // Without this check addPieceStats() would create the statistics, which start from the new
  // bitfield, and then count the same pieces a second time.
  if (pieceStatMan_) {
    addPieceStats(bitfield);
  }
}

void DefaultPieceStorage::markAllPiecesDone()
{
  bitfieldMan_.setAllBit();
  onBitfieldReplaced();
}

// Takes the first `length` bytes as present. If pieces had 64 bytes and blocks 16, a length of 170
// would complete pieces 0 and 1, and the other 42 bytes would give 42 / 16 = 2 finished blocks of
// piece 2. The last 10 bytes fill no block and count as missing.
void DefaultPieceStorage::markPiecesDone(int64_t length)
{
  if (length >= getTotalLength()) {
    bitfieldMan_.setAllBit();
  } else if (length == 0) {
    bitfieldMan_.clearAllBit();
    // Deleting one by one, unlike clear(), releases the cache of each piece.
    while (!usedPieces_.empty()) {
      deleteUsedPiece(usedPieces_.begin()->first);
    }
  } else {
    const int64_t pieceLength = bitfieldMan_.getBlockLength();
    const auto wholePieces = static_cast<size_t>(length / pieceLength);
    // With no whole piece, wholePieces - 1 would wrap round to the largest size_t.
    if (wholePieces > 0) {
      bitfieldMan_.setBitRange(0, wholePieces - 1);
    }
    if (auto blocks = static_cast<size_t>(length % pieceLength / Piece::BLOCK_LENGTH); blocks > 0) {
      auto piece = makePiece(wholePieces);
      while (blocks > 0) {
        piece->completeBlock(--blocks);
      }
      addUsedPiece(std::move(piece));
    }
  }
  onBitfieldReplaced();
}

void DefaultPieceStorage::markPieceMissing(size_t index)
{
  // unsetBit() returns false past the last piece, which keeps such an index away from the
  // statistics.
  if (bitfieldMan_.unsetBit(index) && pieceStatMan_) {
    pieceStatMan_->setWanted(index, true);
  }
}

void DefaultPieceStorage::onBitfieldReplaced()
{
  // A piece that stayed in flight although it is completed would count twice.
  for (auto piece = usedPieces_.begin(); piece != usedPieces_.end();) {
    // The iterator moves on before the delete, because erasing a map entry invalidates the
    // iterators to that entry alone.
    if (const size_t index = (piece++)->first; hasPiece(index)) {
      deleteUsedPiece(index);
    }
  }
  updateWantedPieces();
}

void DefaultPieceStorage::onDownloadIncomplete()
{
  streamPieceSelector_->onBitfieldInit();
}

// The swarm.

void DefaultPieceStorage::advertisePiece(cuid_t cuid, size_t index, const Timer& registeredTime)
{
  // Appending with a growing number keeps haves_ sorted by haveIndex. The times must not go
  // backwards from call to call either, as removeAdvertisedPiece() searches by them.
  haves_.push_back({nextHaveIndex_++, cuid, index, registeredTime});
}

uint64_t DefaultPieceStorage::getAdvertisedPieceIndexes(std::vector<size_t>& indexes,
                                                        uint64_t lastHaveIndex) const
{
  // Starts at the first entry above lastHaveIndex. With entries 4, 5 and 6 and a last index of 4,
  // it appends the pieces of 5 and 6 and returns 6, which the caller passes next time to get only
  // newer ones.
  for (auto have = std::ranges::upper_bound(haves_, lastHaveIndex, {}, &HaveEntry::haveIndex);
       have != haves_.end(); ++have) {
    indexes.push_back(have->index);
    lastHaveIndex = have->haveIndex;
  }
  return lastHaveIndex;
}

void DefaultPieceStorage::removeAdvertisedPiece(const Timer& expiry)
{
  // Entries registered exactly at `expiry` go too. The numbers of the remaining ones do not
  // change, so a reader's last index stays valid.
  const auto kept = std::ranges::upper_bound(haves_, expiry, {}, &HaveEntry::registeredTime);
  KV_LOG_DEBUG(_("Removed %lu have entries."), static_cast<size_t>(kept - haves_.begin()));
  haves_.erase(haves_.begin(), kept);
}

const std::shared_ptr<PieceStatMan>& DefaultPieceStorage::getPieceStatMan()
{
  if (!pieceStatMan_) {
    pieceStatMan_ = std::make_shared<PieceStatMan>(bitfieldMan_.countBlock(), true);
    // Pieces we had before the statistics existed are counted now. updateWantedPieces() does
    // nothing without pieceStatMan_, so it has to follow the assignment.
    pieceStatMan_->addPieceStats(getBitfield());
    updateWantedPieces();
  }
  return pieceStatMan_;
}

void DefaultPieceStorage::updateWantedPieces()
{
  if (pieceStatMan_) {
    std::vector<uint8_t> missing(bitfieldMan_.getBitfieldLength());
    bitfieldMan_.getAllMissingIndexes(missing);
    pieceStatMan_->setWanted(missing);
  }
}

PieceSelector& DefaultPieceStorage::getPieceSelector()
{
  if (!pieceSelector_) {
    pieceSelector_ = std::make_unique<RarestPieceSelector>(getPieceStatMan());
  }
  return *pieceSelector_;
}

void DefaultPieceStorage::setPieceSelector(std::unique_ptr<PieceSelector> selector)
{
  pieceSelector_ = std::move(selector);
}

std::unique_ptr<PieceSelector> DefaultPieceStorage::popPieceSelector()
{
  // Makes the default selector if there is none yet, so the result is not null. Afterwards the
  // member is empty, and the next use creates a new default unless one has been set.
  getPieceSelector();
  return std::move(pieceSelector_);
}

void DefaultPieceStorage::addPieceStats(size_t index)
{
  // The first call for any peer creates the statistics.
  getPieceStatMan()->addPieceStats(index);
}

void DefaultPieceStorage::addPieceStats(ByteView bitfield)
{
  getPieceStatMan()->addPieceStats(bitfield);
}

void DefaultPieceStorage::subtractPieceStats(ByteView bitfield)
{
  getPieceStatMan()->subtractPieceStats(bitfield);
}

void DefaultPieceStorage::updatePieceStats(ByteView newBitfield, ByteView oldBitfield)
{
  getPieceStatMan()->updatePieceStats(newBitfield, oldBitfield);
}

} // namespace korvo
