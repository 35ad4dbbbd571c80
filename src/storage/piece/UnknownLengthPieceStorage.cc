/*
 * Tracks a single-file download as one growing piece plus a finished flag. getMissingPiece() hands
 * the piece out, its holder lengthens it as data arrives, and completePiece() or cancelPiece()
 * ends the loan. While the piece is out, its length is the progress; at other times totalLength_
 * is. initStorage() has to run before completePiece(), which works on the disk adaptor.
 */
#include "storage/piece/UnknownLengthPieceStorage.h"

#include "core/Exception.h"
#include "storage/disk/DirectDiskAdaptor.h"
#include "storage/disk/DiskWriterFactory.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/Piece.h"

namespace korvo {

UnknownLengthPieceStorage::UnknownLengthPieceStorage(
    std::shared_ptr<DownloadContext> downloadContext)
    : downloadContext_(std::move(downloadContext)),
      diskWriterFactory_(std::make_shared<DefaultDiskWriterFactory>())
{}

void UnknownLengthPieceStorage::unsupported()
{
  throw FatalException("Not Implemented!");
}

void UnknownLengthPieceStorage::setDiskWriterFactory(std::shared_ptr<DiskWriterFactory> factory)
{
  // Read only by initStorage(), so an adaptor that already exists keeps its writer.
  diskWriterFactory_ = std::move(factory);
}

void UnknownLengthPieceStorage::initStorage()
{
  const auto& file = downloadContext_->getFirstFileEntry();
  diskAdaptor_ = std::make_shared<DirectDiskAdaptor>(
      file, downloadContext_->getTotalLength(), diskWriterFactory_->newDiskWriter(file->getPath()));
}

std::shared_ptr<Piece> UnknownLengthPieceStorage::getMissingPiece(int64_t /*minSplitSize*/,
                                                                  ByteView /*ignoreBitfield*/,
                                                                  cuid_t cuid)
{
  return getMissingPiece(0, cuid);
}

std::shared_ptr<Piece> UnknownLengthPieceStorage::getMissingPiece(size_t index, cuid_t /*cuid*/)
{
  if (index != 0 || finished_ || piece_) {
    return nullptr;
  }
  piece_ = std::make_shared<Piece>();
  return piece_;
}

void UnknownLengthPieceStorage::completePiece(const std::shared_ptr<Piece>& piece)
{
  if (piece && piece_) {
    // The cast relies on initStorage(), which creates no other kind of adaptor.
    static_cast<DirectDiskAdaptor&>(*diskAdaptor_).setTotalLength(piece_->getLength());
    // An earlier attempt may have got further before it broke off.
    diskAdaptor_->cutTrailingGarbage();
    markAllPiecesDone();
  }
}

void UnknownLengthPieceStorage::cancelPiece(const std::shared_ptr<Piece>& piece, cuid_t /*cuid*/)
{
  if (piece) {
    // Progress falls back to totalLength_, and the next getMissingPiece() can hand out a new
    // piece.
    piece_.reset();
  }
}

void UnknownLengthPieceStorage::markAllPiecesDone()
{
  // The order matters: getCompletedLength() reads piece_, so the length is taken before the reset,
  // and createBitfield() needs the new totalLength_. A piece of 700 bytes leaves a total of 700.
  totalLength_ = getCompletedLength();
  piece_.reset();
  createBitfield();
  finished_ = true;
}

void UnknownLengthPieceStorage::markPiecesDone(int64_t length)
{
  if (length != 0) {
    unsupported();
  }
  piece_.reset();
  bitfield_ = {};
  totalLength_ = 0;
  finished_ = false;
}

void UnknownLengthPieceStorage::setBitfield(ByteView bitfield)
{
  bitfield_.setBitfield(bitfield);
  // A bitfield can revoke the finished state but never grant it.
  finished_ = finished_ && bitfield_.isAllBitSet();
}

void UnknownLengthPieceStorage::createBitfield()
{
  bitfield_.reset(downloadContext_->getPieceLength(), totalLength_);
  bitfield_.setAllBit();
}

std::shared_ptr<Piece> UnknownLengthPieceStorage::getPiece(size_t index) const
{
  if (index != 0) {
    return nullptr;
  }
  // With no piece held, the caller gets a detached one; changes to it do not reach this storage.
  return piece_ ? piece_ : std::make_shared<Piece>();
}

int64_t UnknownLengthPieceStorage::getCompletedLength() const
{
  return piece_ ? piece_->getLength() : totalLength_;
}

} // namespace korvo
