/*
 * Reads a download back through its disk adaptor and compares digests, either one for the whole
 * file or one per piece. Both validators share read(), which fills one reusable buffer and returns
 * a view into it. Callers repeat validateChunk() until finished(), and the last call changes the
 * piece storage. An unreadable stretch aborts the whole-file check but costs the piece check only
 * that piece.
 */
#include "engine/jobs/Validators.h"

#include <algorithm>

#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

namespace {

// Hashing goes in smaller portions than reading: one full read of 256 KiB serves 64 steps of 4
// KiB, so most steps touch no disk.
constexpr size_t STEP_LENGTH = 4_KiB;
constexpr int64_t READ_AHEAD_LENGTH = 256_KiB;

} // namespace

IteratableValidator::IteratableValidator(std::shared_ptr<DownloadContext> context,
                                         std::shared_ptr<PieceStorage> storage)
    : context_(std::move(context)), storage_(std::move(storage))
{}

int64_t IteratableValidator::getTotalLength() const
{
  return context_->getTotalLength();
}

ByteView IteratableValidator::read(int64_t offset, int64_t end)
{
  const auto wanted = static_cast<size_t>(std::min(READ_AHEAD_LENGTH, end - offset));
  // The buffer grows but does not shrink. Growing may move it, which is one reason why an earlier
  // view must be used up before the next read.
  buffer_.resize(std::max(buffer_.size(), wanted));
  const size_t length =
      storage_->getDiskAdaptor()->readDataDropCache({buffer_.data(), wanted}, offset);
  // A short read is fine, as the callers advance by what they got. An empty one would leave their
  // offset where it is and the check without an end.
  if (length == 0) {
    throw DlAbortEx(fmt(_("Failed to read from the file %s, cause: %s"),
                        context_->getBasePath().c_str(), "data is too short"));
  }
  return {buffer_.data(), length};
}

// The parameter `context` hides the accessor of that name and has been moved from by the time
// digest_ is made, hence this->context().
IteratableChecksumValidator::IteratableChecksumValidator(std::shared_ptr<DownloadContext> context,
                                                         std::shared_ptr<PieceStorage> storage)
    : IteratableValidator(std::move(context), std::move(storage)),
      digest_(this->context().getHashType())
{}

void IteratableChecksumValidator::validateChunk()
{
  // For a file of 10000 bytes the first step reads everything, and the steps hash 4096, 4096 and
  // 1808 bytes. An empty file skips the read and is judged by the digest of no data.
  if (readAhead_.empty() && !finished()) {
    readAhead_ = read(offset_, getTotalLength());
  }
  const size_t length = std::min(readAhead_.size(), STEP_LENGTH);
  digest_.update(readAhead_.first(length));
  readAhead_ = readAhead_.subspan(length);
  offset_ += static_cast<int64_t>(length);
  if (finished()) {
    conclude();
  }
}

void IteratableChecksumValidator::conclude()
{
  const std::string actual = digest_.digest();
  // Both sides are raw digest bytes; the hexadecimal form is made only for the log.
  const bool matches = actual == context().getDigest();
  context().setChecksumVerified(matches);
  if (matches) {
    storage().markAllPiecesDone();
    return;
  }
  KV_LOG_INFO("Checksum validation failed. expected=%s, actual=%s",
              util::toHex(context().getDigest()).c_str(), util::toHex(actual).c_str());
  // The new vector is zero-filled, so no piece counts as done, including those that were done
  // before the check.
  storage().setBitfield(std::vector<uint8_t>(storage().getBitfieldLength()));
}

IteratableChunkChecksumValidator::IteratableChunkChecksumValidator(
    std::shared_ptr<DownloadContext> context, std::shared_ptr<PieceStorage> storage)
    : IteratableValidator(std::move(context), std::move(storage)),
      digest_(this->context().getPieceHashType()),
      goodPieces_(this->context().getPieceLength(), getTotalLength())
{}

int64_t IteratableChunkChecksumValidator::getCurrentOffset() const
{
  // Widened before multiplying, so that large files do not overflow. Piece 3 with pieces of 1 MiB
  // starts at 3145728.
  return static_cast<int64_t>(index_) * context().getPieceLength();
}

void IteratableChunkChecksumValidator::validateChunk()
{
  if (finished()) {
    return;
  }
  try {
    if (pieceHashMatches(index_, getCurrentOffset(), context().getPieceHash(index_),
                         digestOfCurrentPiece())) {
      goodPieces_.setBit(index_);
    }
  } catch (const RecoverableException& e) {
    // The piece's bit simply stays unset, and the index still advances below, so one bad piece
    // cannot stop or repeat the check.
    KV_LOG_DEBUG_EX(e,
                    "Caught exception while validating piece index=%lu. Some part of file may be "
                    "missing. Continue operation.",
                    index_);
  }
  ++index_;
  if (finished()) {
    // The storage is replaced in one go at the end. A check that is halted midway leaves its
    // bitfield as it was.
    storage().setBitfield(goodPieces_.getBitfield());
  }
}

std::string IteratableChunkChecksumValidator::digestOfCurrentPiece()
{
  // The previous piece may have thrown after feeding part of its data, which must not leak into
  // this digest.
  digest_.reset();
  int64_t offset = getCurrentOffset();
  // No reading ahead past the piece: a file that is missing further on must not cost this one.
  const int64_t end = offset + goodPieces_.getBlockLength(index_);
  // The whole piece is hashed in one step, with up to 256 KiB per read: a piece of 1 MiB takes
  // four full reads. The last piece may be shorter, which getBlockLength() accounts for.
  while (offset < end) {
    const ByteView data = read(offset, end);
    digest_.update(data);
    offset += std::ssize(data);
  }
  return digest_.digest();
}

bool pieceHashMatches(size_t index, int64_t offset, std::string_view expected,
                      std::string_view actual)
{
  if (actual == expected) {
    return true;
  }
  KV_LOG_INFO("Chunk checksum validation failed. checksumIndex=%lu, offset=%ld, expectedHash=%s, "
              "actualHash=%s",
              index, offset, util::toHex(expected).c_str(), util::toHex(actual).c_str());
  return false;
}

} // namespace korvo
