/*
 * Moves blocks between a peer and the disk. A received block is matched to its outstanding
 * request, stored in the write cache or on disk and fed to the piece's hash. The block that
 * completes a piece triggers verification, after which the piece is advertised or its blocks are
 * thrown away. In the other direction, send reads the block into a frame behind its header and
 * hands it to the connection with a counter attached. Until then a choke or a cancel can withdraw
 * the queued block, which answers the peer with a reject.
 */
#include "bittorrent/message/BtPieceMessage.h"

#include <algorithm>
#include <utility>

#include "bittorrent/link/BtMessageDispatcher.h"
#include "bittorrent/link/BtRequestFactory.h"
#include "bittorrent/link/PeerConnection.h"
#include "bittorrent/peer/Peer.h"
#include "bittorrent/swarm/PeerStorage.h"
#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/Piece.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

namespace {

/// The id, the index and the begin.
constexpr size_t HEADER_LENGTH = 9;
// 4 + 9 = 13 bytes precede the first byte of the block.
constexpr size_t PREFIXED_HEADER_LENGTH = sizeof(uint32_t) + HEADER_LENGTH;

/// Counts a block as uploaded while it leaves, without its header.
class UploadCounter final : public ProgressUpdate {
public:
  explicit UploadCounter(const PeerLink& link) noexcept : link_(link) {}

  void update(size_t length, bool /*complete*/) override
  {
    // The header may leave in several parts, so the rest of it is remembered. If 10 bytes leave
    // first, 3 of the header remain and nothing is counted; if 100 follow, 97 are counted.
    const size_t ofHeader = std::min(length, headerLeft_);
    headerLeft_ -= ofHeader;
    link_.peer.updateUploadLength(length - ofHeader);
    link_.downloadContext.updateUploadLength(length - ofHeader);
  }

  // Gives the sent buffer back to the connection, from which send takes its frames.
  void reclaim(std::string&& buffer) override { link_.connection.recycleFrame(std::move(buffer)); }

private:
  const PeerLink& link_;
  size_t headerLeft_ = PREFIXED_HEADER_LENGTH;
};

} // namespace

std::unique_ptr<BtPieceMessage> BtPieceMessage::create(PeerLink& link, ByteView frame)
{
  checkOpenFrame<BtPieceMessage>(frame, HEADER_LENGTH);
  const ByteView block = frame.subspan(HEADER_LENGTH);
  // The wire format has no block length, so it follows from the frame: 16393 bytes less 9 of
  // header make a block of 16384.
  const BlockRange range{bittorrent::getIntParam(frame, 1),
                         static_cast<int32_t>(bittorrent::getIntParam(frame, 5)),
                         static_cast<int32_t>(block.size())};
  return std::make_unique<BtPieceMessage>(link, range, block);
}

int64_t BtPieceMessage::getOffset() const noexcept
{
  // Widened to 64 bits before multiplying, as downloads can exceed 4 GiB. Index 3 with pieces of
  // 262144 bytes and begin 16384 gives 802816.
  return static_cast<int64_t>(range_.index) * link().downloadContext.getPieceLength() +
         range_.begin;
}

void BtPieceMessage::doReceivedAction()
{
  if (link().metadataFetchMode) {
    return;
  }
  const auto [index, begin, length] = range_;
  // Counted before the slot lookup, so a block that we no longer expect still shows up as download
  // traffic.
  link().peer.updateDownload(block_.size());
  link().downloadContext.updateDownload(block_.size());

  const RequestSlot* slot = link().dispatcher->getOutstandingRequest(index, begin, length);
  if (slot == nullptr) {
    KV_LOG_DEBUG("CUID#%ld - RequestSlot not found, index=%lu, begin=%d", link().cuid, index,
                 begin);
    return;
  }
  // Only a block that matches a request clears the snubbed state; unexpected data does not reach
  // this line.
  link().peer.snubbing(false);
  const std::shared_ptr<Piece> piece = link().pieceStorage.getPiece(index);
  KV_LOG_DEBUG(
      "CUID#%ld - Piece received. index=%lu, begin=%d, length=%d, offset=%ld, blockIndex=%lu",
      link().cuid, index, begin, length, getOffset(), slot->blockIndex);
  if (piece->hasBlock(slot->blockIndex)) {
    KV_LOG_DEBUG("Already have this block.");
    return;
  }
  storeBlock(*piece, slot->blockIndex);
  // The slot is passed by reference and gone afterwards, so blockIndex must be read from it before
  // this call. If storing throws, the slot is still registered.
  link().dispatcher->removeOutstandingRequest(*slot);
  if (piece->pieceComplete()) {
    finishPiece(piece);
  }
}

void BtPieceMessage::storeBlock(Piece& piece, size_t blockIndex) const
{
  try {
    // With a cache entry the write to disk is put off until a flush; without one it happens now.
    // Both use the offset within the whole download.
    if (piece.getWrDiskCacheEntry() != nullptr) {
      piece.updateWrCache(block_, getOffset());
    } else {
      link().pieceStorage.getDiskAdaptor()->writeData(block_, getOffset());
    }
  } catch (const DlAbortEx& failure) {
    // Our disk is at fault, and would be with the next peer too.
    throw DownloadFailureException(failure.what(), failure);
  }
  // Marked only after the write has succeeded, so a failure leaves the block missing.
  piece.completeBlock(blockIndex);
  KV_LOG_DEBUG("CUID#%ld - Piece bitfield %s", link().cuid,
               util::toHex(piece.getBitfield()).c_str());
  piece.updateHash(range_.begin, block_);
}

void BtPieceMessage::finishPiece(const std::shared_ptr<Piece>& piece) const
{
  // Blocks that the cache failed to write would look like the peer's corruption.
  piece->checkWrCache();
  if (checkPieceHash(*piece)) {
    onNewPiece(piece);
    return;
  }
  // The piece is reset and the peer recorded before the throw, since nothing after it would run.
  onWrongPiece(piece);
  link().peerStorage.addBadPeer(link().peer.getIPAddress());
  throw DlAbortEx("Bad piece hash.");
}

bool BtPieceMessage::checkPieceHash(Piece& piece) const
{
  const std::string& expected = link().downloadContext.getPieceHash(piece.getIndex());
  // The running digest, built up by storeBlock, saves reading the piece back. In end game it is
  // passed over even when it is ready, and the piece is hashed again from cache and disk.
  if (!link().pieceStorage.isEndGame() && piece.isHashCalculated()) {
    KV_LOG_DEBUG("Hash is available!! index=%lu", piece.getIndex());
    return piece.getDigest() == expected;
  }
  KV_LOG_DEBUG("Calculating hash index=%lu", piece.getIndex());
  try {
    return piece.getDigestWithWrCache(link().downloadContext.getPieceLength(),
                                      *link().pieceStorage.getDiskAdaptor()) == expected;
  } catch (const RecoverableException&) {
    // Without a digest nothing is known about the data, so all blocks are given up before the
    // error travels on.
    piece.clearAllBlock();
    throw;
  }
}

void BtPieceMessage::onNewPiece(const std::shared_ptr<Piece>& piece) const
{
  // The flush must come first: once the piece is advertised, peers may ask for it, and send reads
  // blocks through the disk adaptor.
  piece->flushWrCache();
  KV_LOG_INFO("CUID#%ld - we got new piece. index=%lu", link().cuid, piece->getIndex());
  link().pieceStorage.completePiece(piece);
  link().pieceStorage.advertisePiece(link().cuid, piece->getIndex(), global::wallclock());
}

void BtPieceMessage::onWrongPiece(const std::shared_ptr<Piece>& piece) const
{
  KV_LOG_INFO("CUID#%ld - we got wrong piece. index=%lu", link().cuid, piece->getIndex());
  // The hash covers the whole piece and cannot tell which block was bad, so all are discarded.
  piece->clearAllBlock();
  link().requestFactory->removeTargetPiece(piece);
}

std::string BtPieceMessage::createMessageHeader() const
{
  // The length prefix counts the id, index, begin and block but not itself: 16393 for a block of
  // 16384. The block's bytes are not part of the returned string.
  std::string header =
      bittorrent::createPeerMessageString(HEADER_LENGTH + static_cast<size_t>(range_.length), ID);
  appendBigEndian(header, static_cast<uint32_t>(range_.index));
  appendBigEndian(header, static_cast<uint32_t>(range_.begin));
  return header;
}

void BtPieceMessage::send()
{
  // A withdrawn block has already been answered with a reject, so it must not go out as well.
  if (isInvalidate()) {
    return;
  }
  logSending();
  const auto length = static_cast<size_t>(range_.length);
  std::string frame = link().connection.takeFrame(PREFIXED_HEADER_LENGTH + length);
  std::ranges::copy(createMessageHeader(), frame.begin());
  // The block lands behind the 13 header bytes. A short read throws before pushBytes, so no
  // incomplete frame is queued.
  if (link().pieceStorage.getDiskAdaptor()->readData(asMutableBytes(frame).last(length),
                                                     getOffset()) < length) {
    throw DlAbortEx(_("Failed to read data from disk."));
  }
  link().connection.pushBytes(std::move(frame), std::make_unique<UploadCounter>(link()));
  // The speed is updated with the full block as it is queued, while UploadCounter adds to the
  // totals as bytes leave.
  link().peer.updateUploadSpeed(length);
  link().downloadContext.updateUploadSpeed(length);
}

void BtPieceMessage::onChokingEvent(const BtChokingEvent& /*event*/)
{
  // Blocks of allowed-fast pieces stay queued, because the peer may fetch those even while choked.
  if (!isInvalidate() && !link().peer.isInAmAllowedIndexSet(range_.index)) {
    KV_LOG_DEBUG("CUID#%ld - Reject piece message in queue because the peer has been choked. "
                 "index=%lu, begin=%d, length=%d",
                 link().cuid, range_.index, range_.begin, range_.length);
    withdraw();
  }
}

void BtPieceMessage::onCancelSendingPieceEvent(const BtCancelSendingPieceEvent& event)
{
  // All three fields must match, so another block of the same piece is unaffected.
  if (!isInvalidate() && range_ == BlockRange{event.index, event.begin, event.length}) {
    KV_LOG_DEBUG("CUID#%ld - Reject piece message in queue because cancel message received. "
                 "index=%lu, begin=%d, length=%d",
                 link().cuid, range_.index, range_.begin, range_.length);
    withdraw();
  }
}

void BtPieceMessage::withdraw()
{
  link().rejectRequest(range_.index, range_.begin, range_.length);
  // Both event handlers test this state first, so a choke followed by a cancel produces one
  // reject, not two.
  invalidate();
}

} // namespace korvo
