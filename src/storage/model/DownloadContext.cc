/*
 * Answers questions about one download from its ordered file list and its digests, and passes
 * transfer counts on to the statistics. The total length is the end of the last file and the piece
 * count follows from it, so replacing the files changes both. The piece count in turn decides
 * whether the piece hashes are complete, which matters when they are to stand in for the
 * whole-file digest.
 */
#include "storage/model/DownloadContext.h"

#include <algorithm>
#include <cassert>

#include "core/Exception.h"
#include "core/arithmetic.h"
#include "core/crypto/MessageDigest.h"
#include "core/io/File.h"
#include "core/text/fmt.h"
#include "core/text/strings.h"
#include "options/Option.h"
#include "options/prefs.h"

namespace korvo {

DownloadContext::DownloadContext(int32_t pieceLength, int64_t totalLength, std::string path)
    : fileEntries_{std::make_shared<FileEntry>(std::move(path), totalLength, 0)},
      pieceLength_(pieceLength)
{}

const std::shared_ptr<FileEntry>& DownloadContext::getFirstFileEntry() const
{
  assert(!fileEntries_.empty());
  return fileEntries_.front();
}

std::shared_ptr<FileEntry> DownloadContext::getFirstRequestedFileEntry() const
{
  const auto file = std::ranges::find_if(fileEntries_, &FileEntry::isRequested);
  return file == fileEntries_.end() ? nullptr : *file;
}

bool DownloadContext::hasUrisForRequestedFiles() const
{
  return std::ranges::any_of(fileEntries_, [](const auto& file) {
    return file->isRequested() && !file->getRemainingUris().empty();
  });
}

size_t DownloadContext::countRequestedFileEntry() const
{
  return static_cast<size_t>(std::ranges::count_if(fileEntries_, &FileEntry::isRequested));
}

std::shared_ptr<FileEntry> DownloadContext::findFileEntryByOffset(int64_t offset) const
{
  // upper_bound finds the first file that starts after the offset, so the one before it holds the
  // byte. With lengths 10, 0 and 5 the offsets are 0, 10 and 10: byte 10 gives the third file,
  // passing over the empty one, and 15 gives null. Offset 0 is let through even when the total
  // length is 0, so an empty download still finds a file.
  const auto next = std::ranges::upper_bound(fileEntries_, offset, {}, &FileEntry::getOffset);
  if (next == fileEntries_.begin() || (offset > 0 && offset >= getTotalLength())) {
    return nullptr;
  }
  return *std::prev(next);
}

bool DownloadContext::hasOversizedFile() const
{
  return std::ranges::any_of(fileEntries_, [](const auto& file) {
    return file->isRequested() && File(file->getPath()).size() > file->getLength();
  });
}

void DownloadContext::setFilePathWithIndex(size_t index, std::string path)
{
  // Zero needs its own test because index - 1 would wrap around.
  if (index == 0 || index > fileEntries_.size()) {
    throw DlAbortEx(fmt("No such file with index=%u", static_cast<unsigned>(index)));
  }
  fileEntries_[index - 1]->setPath(std::move(path));
}

void DownloadContext::setFileFilter(SegList<int> indexes)
{
  // Decided before the loop, since the loop uses up the list.
  const bool all = !indexes.hasNext() || fileEntries_.size() == 1;
  assert(all || indexes.peek() >= 1);
  int number = 0;
  for (const auto& file : fileEntries_) {
    ++number;
    // The list and the files advance together. With 2 and 4 listed, file 2 consumes the first
    // index and file 4 the second. A repeated or descending index would stay at the head and block
    // those behind it.
    const bool listed = indexes.hasNext() && indexes.peek() == number;
    file->setRequested(all || listed);
    if (listed) {
      indexes.next();
    }
  }
}

const std::string& DownloadContext::getBasePath() const
{
  // Without a base path there must be a file, as getFirstFileEntry() asserts.
  return basePath_.empty() ? getFirstFileEntry()->getPath() : basePath_;
}

size_t DownloadContext::getNumPieces() const noexcept
{
  // A partial last piece counts: 2.5 MiB in pieces of 1 MiB make 3. Without a piece length there
  // are no pieces, which also avoids a division by zero.
  return pieceLength_ > 0 ? static_cast<size_t>(ceilDiv<int64_t>(getTotalLength(), pieceLength_))
                          : 0;
}

void DownloadContext::validateNumPieces() const
{
  if (getNumPieces() > MAX_PIECES) {
    throw DownloadFailureException(fmt(_("Too large file size. size=%ld"), getTotalLength()));
  }
}

const std::string& DownloadContext::getPieceHash(size_t index) const
{
  return index < pieceHashes_.size() ? pieceHashes_[index] : KVSTR::NIL;
}

bool DownloadContext::isPieceHashVerificationAvailable() const noexcept
{
  // The test for emptiness matters when there are no pieces, as 0 hashes would then match 0
  // pieces.
  return !pieceHashType_.empty() && !pieceHashes_.empty() && pieceHashes_.size() == getNumPieces();
}

void DownloadContext::setDigest(std::string hashType, std::string digest)
{
  hashType_ = std::move(hashType);
  digest_ = std::move(digest);
}

bool DownloadContext::isChecksumVerificationAvailable() const noexcept
{
  return !digest_.empty() && !hashType_.empty();
}

bool DownloadContext::pieceHashesReplaceChecksum(const Option& option) const
{
  // For BitTorrent a piece hash type is enough; the option and the unverified mark are not
  // consulted.
  if (hasAttribute(CTX_ATTR_BT)) {
    return !pieceHashType_.empty();
  }
  return !hasUnverifiedPieces_ && isPieceHashVerificationAvailable() &&
         MessageDigest::supports(pieceHashType_) && option.getAsBool(PREF_REALTIME_CHUNK_CHECKSUM);
}

bool DownloadContext::isChecksumVerificationNeeded(const Option& option) const
{
  return isChecksumVerificationAvailable() && !checksumVerified_ &&
         !pieceHashesReplaceChecksum(option);
}

void DownloadContext::setAttribute(ContextAttributeType type,
                                   std::shared_ptr<ContextAttribute> attribute)
{
  // A null attribute empties the slot again, as hasAttribute() tests for null.
  attributes_[type] = std::move(attribute);
}

const std::shared_ptr<ContextAttribute>&
DownloadContext::getAttribute(ContextAttributeType type) const
{
  if (!hasAttribute(type)) {
    throw DlAbortEx(fmt("No attribute named %s", strContextAttributeType(type)));
  }
  return attributes_[type];
}

void DownloadContext::updateDownload(size_t bytes)
{
  netStat_.updateDownload(bytes);
  if (sessionNetStat_ != nullptr) {
    sessionNetStat_->updateDownload(bytes);
  }
}

void DownloadContext::updateUploadSpeed(size_t bytes)
{
  netStat_.updateUploadSpeed(bytes);
  if (sessionNetStat_ != nullptr) {
    sessionNetStat_->updateUploadSpeed(bytes);
  }
}

void DownloadContext::updateUploadLength(size_t bytes)
{
  netStat_.updateUploadLength(bytes);
  if (sessionNetStat_ != nullptr) {
    sessionNetStat_->updateUploadLength(bytes);
  }
}

void DownloadContext::resetDownloadStartTime()
{
  downloadStopTime_ = Timer::zero();
  netStat_.downloadStart();
}

void DownloadContext::resetDownloadStopTime()
{
  downloadStopTime_ = global::wallclock();
  netStat_.downloadStop();
}

std::chrono::nanoseconds DownloadContext::calculateSessionTime() const
{
  return netStat_.getDownloadStartTime().difference(downloadStopTime_);
}

void DownloadContext::releaseRuntimeResource()
{
  for (const auto& file : fileEntries_) {
    // The URIs must be read from the requests before the next call drops them.
    file->putBackRequest();
    file->releaseRuntimeResource();
  }
}

} // namespace korvo
