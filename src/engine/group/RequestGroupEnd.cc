// What the queue has a download do when it stops, or when the session saves its state.

#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "engine/group/DownloadResult.h"
#include "engine/group/RequestGroup.h"
#include "options/Option.h"
#include "storage/control/BtProgressInfoFile.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/PieceStorage.h"
#include "storage/uri/URISelector.h"

namespace korvo {

// The return value reports only the second step, the sync of OS buffers. A failed cache flush is
// recorded through fail() but can still end in true. Without piece storage there is nothing to
// write, which counts as success.
bool RequestGroup::flushData(bool releaseCache)
{
  if (!pieceStorage_) {
    return true;
  }
  // Turns a recoverable exception into false, so callers need no try block. Once failed_ is set,
  // later errors are neither logged nor passed to fail(), which keeps the first cause.
  const auto attempt = [this](auto step) {
    try {
      step();
      return true;
    } catch (const RecoverableException& ex) {
      if (!failed_) {
        KV_LOG_ERROR_EX(ex, _("Exception caught"));
        fail(ex);
      }
      return false;
    }
  };
  // A piece that could not be written has forgotten its progress, so what is left is still true.
  attempt([&] { pieceStorage_->flushWrDiskCacheEntry(releaseCache); });
  return attempt([&] { pieceStorage_->getDiskAdaptor()->flushOSBuffers(); });
}

void RequestGroup::closeFile()
{
  if (pieceStorage_) {
    // Cached pieces have to go out while the file is still open. The result is ignored so that the
    // file gets closed even after a failed flush.
    flushData(true);
    pieceStorage_->getDiskAdaptor()->closeFile();
  }
}

void RequestGroup::saveControlFile()
{
  // Data first: the control file must never claim bytes that are not on disk.
  if (saveControlFileEnabled_ && flushData(false)) {
    progressInfoFile_->save();
  }
}

bool RequestGroup::needsControlFile() const
{
  // Only a download that finished, succeeded and has forced saving switched off can do without its
  // control file.
  return !allDownloadFinished() || !downloadSucceeded() || option_->getAsBool(PREF_FORCE_SAVE);
}

void RequestGroup::removeControlFile()
{
  // If the flush fails, the control file stays.
  if (flushData(false)) {
    progressInfoFile_->removeFile();
  }
}

void RequestGroup::applyLastModifiedTimeToLocalFiles()
{
  if (!pieceStorage_ || lastModifiedTime_.bad()) {
    return;
  }
  KV_LOG_INFO("Applying Last-Modified time: %s", lastModifiedTime_.toHTTPDate().c_str());
  const size_t count = pieceStorage_->getDiskAdaptor()->utime(Time(), lastModifiedTime_);
  KV_LOG_INFO("Last-Modified attrs of %lu files were updated.", count);
}

void RequestGroup::reportDownloadFinished()
{
  KV_LOG_NOTICE(_("Download complete: %s"),
                (inMemoryDownload_ ? getFirstFilePath() : downloadContext_->getBasePath()).c_str());
  uriSelector_->resetCounters();
  if (hasTorrentMetadata()) {
    reportShareRatio();
  }
}

void RequestGroup::releaseRuntimeResource(DownloadEngine& engine)
{
  unregisterTorrent(engine);
  if (pieceStorage_) {
    pieceStorage_->removeAdvertisedPiece(Timer::zero());
  }
  // A null object rather than a null pointer, because saveControlFile() and removeControlFile()
  // call through this member without checking it.
  progressInfoFile_ = std::make_shared<NullProgressInfoFile>();
  // A check that was cut short must not keep the next run from saving its progress.
  saveControlFileEnabled_ = true;
  downloadContext_->releaseRuntimeResource();
  seedOnly_ = false;
}

void RequestGroup::dropPieceStorage()
{
  // The segment manager was built on this same storage, so both go together. Afterwards
  // flushData() and closeFile() take their branches for missing storage.
  segmentMan_.reset();
  pieceStorage_.reset();
}

std::shared_ptr<DownloadResult> RequestGroup::createDownloadResult() const
{
  KV_LOG_DEBUG("GID#%s - Creating DownloadResult.", gid_->toHex().c_str());
  const TransferStat stat = calculateStat();
  auto [code, message] = downloadResult();
  // Designated initializers must follow the declaration order of DownloadResult's fields, so a new
  // field has to be inserted at the matching place. The storage may already have been dropped,
  // hence the check before the bitfield is read.
  return std::make_shared<DownloadResult>(DownloadResult{
      .belongsTo = belongsTo_,
      .sessionDownloadLength = stat.sessionDownloadLength,
      .sessionTime = std::chrono::duration_cast<std::chrono::milliseconds>(
          downloadContext_->calculateSessionTime()),
      .totalLength = getTotalLength(),
      .completedLength = getCompletedLength(),
      .uploadLength = stat.allTimeUploadLength,
      .gid = gid_,
      .option = option_,
      .metadataInfo = metadataInfo_,
      .attrs = downloadContext_->getAttributes(),
      .fileEntries = downloadContext_->getFileEntries(),
      .followedBy = followedBy_,
      .following = following_,
      .bitfield = std::string(pieceStorage_ ? asChars(pieceStorage_->getBitfield()) : ""),
      .infoHash = getInfoHash(),
      .dir = option_->get(PREF_DIR),
      .numPieces = downloadContext_->getNumPieces(),
      .pieceLength = downloadContext_->getPieceLength(),
      .result = code,
      .resultMessage = std::move(message),
      .inMemoryDownload = inMemoryDownload_,
  });
}

} // namespace korvo
