// A download's storage, and what it does about files that are on disk already.

#include <unordered_set>

#include "core/Exception.h"
#include "core/io/File.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/RequestGroupMan.h"
#include "engine/jobs/CheckIntegrityEntry.h"
#include "options/Option.h"
#include "storage/control/DefaultBtProgressInfoFile.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/DefaultPieceStorage.h"
#include "storage/piece/UnknownLengthPieceStorage.h"
#include "storage/segment/SegmentMan.h"

namespace korvo {

namespace {

// Renaming tries the numbers 1 to 9999 and then gives up with an error.
constexpr int MAX_RENAMING_NUMBER = 9999;

File controlFileOf(const std::string& path)
{
  return File(path + std::string(DefaultBtProgressInfoFile::getSuffix()));
}

/// Where the extension begins, or the path's end. The dot of a hidden file begins none.
size_t findExtension(std::string_view path)
{
  // Both kinds of slash count as separators. In "/d/a.tar.gz" the result is the index of ".gz"; in
  // "/d/.rc" the dot sits at the start of the name, and in "/a.b/c" it lies before the name, so
  // both yield the path's length.
  const size_t separator = path.find_last_of("/\\");
  const size_t name = separator == std::string_view::npos ? 0 : separator + 1;
  const size_t dot = path.rfind('.');
  return dot != std::string_view::npos && dot > name ? dot : path.size();
}

std::unique_ptr<CheckIntegrityEntry> verifyOrDownloadAgain(RequestGroup& group)
{
  auto entry = std::make_unique<ChecksumCheckIntegrityEntry>(group);
  entry->setRedownload(true);
  return entry;
}

} // namespace

void RequestGroup::initPieceStorage()
{
  std::shared_ptr<PieceStorage> storage;
  // A known length of 0 gets piece storage only when peers are involved; otherwise it is handled
  // like an unknown length.
  if (downloadContext_->knowsTotalLength() &&
      (downloadContext_->getTotalLength() > 0 || p2pInvolved())) {
    downloadContext_->validateNumPieces();
    auto pieced = std::make_shared<DefaultPieceStorage>(downloadContext_, *option_);
    if (p2pInvolved()) {
      prepareTorrentStorage(*pieced);
    }
    // The shared write cache is left out when the download brings its own disk writer factory.
    if (requestGroupMan_ != nullptr && !diskWriterFactory_) {
      pieced->setWrDiskCache(requestGroupMan_->getWrDiskCache());
    }
    storage = std::move(pieced);
  } else {
    storage = std::make_shared<UnknownLengthPieceStorage>(downloadContext_);
  }
  if (diskWriterFactory_) {
    storage->setDiskWriterFactory(diskWriterFactory_);
  }
  storage->initStorage();
  if (requestGroupMan_ != nullptr) {
    storage->getDiskAdaptor()->setOpenedFileCounter(requestGroupMan_->getOpenedFileCounter());
  }
  // The members are assigned last, so an exception from the steps above leaves the earlier storage
  // and segment manager in place.
  segmentMan_ = std::make_shared<SegmentMan>(downloadContext_, storage);
  pieceStorage_ = std::move(storage);
}

void RequestGroup::initStorageOfAllFiles()
{
  // Checked before any storage is created, so a duplicate fails without replacing pieceStorage_.
  if (isSameFileBeingDownloaded()) {
    throw DownloadFailureException(fmt(_("File %s is being downloaded by other command."),
                                       downloadContext_->getBasePath().c_str()),
                                   error_code::DUPLICATE_DOWNLOAD);
  }
  initPieceStorage();
  if (downloadContext_->getFileEntries().size() > 1) {
    pieceStorage_->setupFileFilter();
  }
}

bool RequestGroup::openAllFiles(const std::shared_ptr<BtProgressInfoFile>& controlFile,
                                bool mayUseUnknownFiles)
{
  DiskAdaptor& disk = *pieceStorage_->getDiskAdaptor();
  // Both facts are read before openFile(), which could change what is on disk. The return value
  // tells the caller that files were found without a control file and accepted anyway.
  const bool resuming = controlFile->exists();
  const bool unknownFiles = !resuming && disk.fileExists();
  if (resuming) {
    controlFile->load();
  } else if (unknownFiles && !mayUseUnknownFiles) {
    refuseToOverwrite(downloadContext_->getBasePath());
  }
  disk.openFile();
  // Set only after loading and opening succeeded. A refusal above therefore leaves the previous
  // progress file in use.
  progressInfoFile_ = controlFile;
  return unknownFiles;
}

std::unique_ptr<CheckIntegrityEntry> RequestGroup::createCheckIntegrityEntry()
{
  const auto controlFile =
      std::make_shared<DefaultBtProgressInfoFile>(downloadContext_, pieceStorage_, *option_);
  const bool checksPieces = option_->getAsBool(PREF_CHECK_INTEGRITY) &&
                            downloadContext_->isPieceHashVerificationAvailable();
  // Worked out before loadAndOpenFile(), because opening may create the very file whose existence
  // is tested. It is false whenever piece hashes will be checked, so even a complete file then
  // goes through the stream entry below.
  const bool resumes = !checksPieces && preLocalFileCheckEnabled_ &&
                       (controlFile->exists() || (option_->getAsBool(PREF_CONTINUE) &&
                                                  downloadContext_->getFirstFileEntry()->exists()));
  // Reached when nothing marks the file as resumable but its size equals the expected length. All
  // pieces count as done for now, and the checksum decides.
  if (!checksPieces && !resumes && downloadContext_->isChecksumVerificationAvailable() &&
      downloadFinishedByFileLength()) {
    pieceStorage_->markAllPiecesDone();
    loadAndOpenFile(controlFile);
    return verifyOrDownloadAgain(*this);
  }

  loadAndOpenFile(controlFile);
  // From here on, only a resumed download that is already complete continues. It gets a checksum
  // entry if one is still due, or null, which means no check is left to queue.
  if (!resumes || !downloadFinished()) {
    return std::make_unique<StreamCheckIntegrityEntry>(*this);
  }
  if (downloadContext_->isChecksumVerificationNeeded(*option_)) {
    KV_LOG_INFO(_("File has already been downloaded but hash check has not been done yet."));
    return verifyOrDownloadAgain(*this);
  }
  downloadContext_->setChecksumVerified(true);
  KV_LOG_NOTICE(_("GID#%s - Download has already completed: %s"), gid_->toHex().c_str(),
                downloadContext_->getBasePath().c_str());
  return nullptr;
}

void RequestGroup::loadAndOpenFile(const std::shared_ptr<BtProgressInfoFile>& controlFile)
{
  // Callers see one exception type for any recoverable failure, with the original as its cause.
  // When the local file check is off, the file is initialized directly and progressInfoFile_ is
  // left alone.
  try {
    if (preLocalFileCheckEnabled_) {
      openSingleFile(*controlFile);
      progressInfoFile_ = controlFile;
    } else {
      pieceStorage_->getDiskAdaptor()->initAndOpenFile();
    }
  } catch (const RecoverableException& ex) {
    throw DownloadFailureException(_("Download aborted."), ex);
  }
}

void RequestGroup::openSingleFile(BtProgressInfoFile& controlFile)
{
  DiskAdaptor& disk = *pieceStorage_->getDiskAdaptor();
  // Must come first: a control file whose data is gone would otherwise be loaded and report
  // progress for bytes that don't exist.
  removeDefunctControlFile(controlFile);
  if (controlFile.exists()) {
    controlFile.load();
    disk.openExistingFile();
  } else if (canContinueFirstFile(getTotalLength())) {
    disk.openExistingFile();
    // Without a control file, the size is the only evidence of progress: a 400-byte file of a
    // 1000-byte download passes 400. Size says nothing about content, so the pieces are marked
    // unverified unless an integrity check was requested.
    pieceStorage_->markPiecesDone(disk.size());
    if (getCompletedLength() > 0 && !option_->getAsBool(PREF_CHECK_INTEGRITY)) {
      downloadContext_->markPiecesUnverified();
    }
  } else if (isCheckIntegrityReady() && disk.fileExists()) {
    disk.openExistingFile();
  } else {
    disk.initAndOpenFile();
  }
}

bool RequestGroup::canContinueFirstFile(int64_t totalLength) const
{
  if (!option_->getAsBool(PREF_CONTINUE)) {
    return false;
  }
  // A file longer than the download cannot be its beginning. With a total of 1000, sizes 400 and
  // 1000 pass and 1200 does not.
  const File file(downloadContext_->getFirstFileEntry()->getPath());
  return file.exists() && file.size() <= totalLength;
}

void RequestGroup::removeDefunctControlFile(BtProgressInfoFile& controlFile)
{
  if (controlFile.exists() && !pieceStorage_->getDiskAdaptor()->fileExists()) {
    controlFile.removeFile();
    KV_LOG_NOTICE(
        _("Removed the defunct control file %s because the download file %s doesn't exist."),
        controlFile.getFilename().c_str(), downloadContext_->getBasePath().c_str());
  }
}

void RequestGroup::adjustFilename(BtProgressInfoFile& controlFile)
{
  if (!preLocalFileCheckEnabled_) {
    return;
  }
  // An empty filename means that no progress is kept for this download, so a renamed target must
  // not be one that another control file describes.
  const bool keepsControlFile = !controlFile.getFilename().empty();
  const Renaming renaming = keepsControlFile ? Renaming::MAY_RESUME : Renaming::UNUSED_NAME_ONLY;
  const bool dryRun = option_->getAsBool(PREF_DRY_RUN);

  // A name held by a running download forces a rename even when overwriting is allowed.
  if (isSameFileBeingDownloaded()) {
    tryAutoFileRenaming(renaming);
  } else {
    if (!dryRun && option_->getAsBool(PREF_REMOVE_CONTROL_FILE) && controlFile.exists()) {
      controlFile.removeFile();
      KV_LOG_NOTICE(_("Removed control file for %s because it is requested by user."),
                    controlFile.getFilename().c_str());
    }
    // Evaluated after the removal above, so a control file deleted on request no longer protects
    // the name. A control file, a file that can be continued, or one that can be checked each lets
    // the name stand.
    if (!controlFile.exists() && !canContinueFirstFile(downloadContext_->getTotalLength()) &&
        !isCheckIntegrityReady()) {
      shouldCancelDownloadForSafety(renaming);
    }
  }

  if (!keepsControlFile && !dryRun) {
    // The file is about to be emptied, and an earlier control file would vouch for its new bytes.
    controlFileOf(downloadContext_->getBasePath()).remove();
  }
}

bool RequestGroup::isSameFileBeingDownloaded() const
{
  return requestGroupMan_ != nullptr && requestGroupMan_->isSameFileBeingDownloaded(*this);
}

void RequestGroup::shouldCancelDownloadForSafety(Renaming renaming)
{
  // The name stays if overwriting is allowed or nothing exists there.
  if (!option_->getAsBool(PREF_ALLOW_OVERWRITE) &&
      downloadContext_->getFirstFileEntry()->exists()) {
    tryAutoFileRenaming(renaming);
  }
}

void RequestGroup::tryAutoFileRenaming(Renaming renaming)
{
  FileEntry& file = *downloadContext_->getFirstFileEntry();
  const std::string path = file.getPath();
  if (!option_->getAsBool(PREF_AUTO_FILE_RENAMING)) {
    refuseToOverwrite(path);
  }
  // The set holds views, so the strings behind them must stay unchanged until the search ends.
  const auto pathsInUse = requestGroupMan_ != nullptr ? requestGroupMan_->getPathsInUse(*this)
                                                      : std::unordered_set<std::string_view>();
  // A path in use is rejected outright. An existing file is acceptable only under MAY_RESUME with
  // a control file beside it, which lets a restart find its earlier renamed file.
  const auto isAvailable = [&](const std::string& candidate) {
    return !pathsInUse.contains(candidate) &&
           (!File(candidate).exists() ||
            (renaming == Renaming::MAY_RESUME && controlFileOf(candidate).exists()));
  };
  const size_t extension = findExtension(path);
  // The number goes before the extension: "/d/a.txt" becomes "/d/a.1.txt", and "/d/.rc" becomes
  // "/d/.rc.1". An empty path skips the loop and ends in the renaming error.
  for (int number = 1; !path.empty() && number <= MAX_RENAMING_NUMBER; ++number) {
    std::string candidate = path;
    candidate.insert(extension, "." + std::to_string(number));
    if (isAvailable(candidate)) {
      KV_LOG_NOTICE(_("File already exists. Renamed to %s."), candidate.c_str());
      file.setPath(std::move(candidate));
      return;
    }
  }
  throw DownloadFailureException(fmt("File renaming failed: %s", path.c_str()),
                                 error_code::FILE_RENAMING_FAILED);
}

void RequestGroup::refuseToOverwrite(const std::string& path)
{
  throw DownloadFailureException(
      fmt(_("File %s exists, but a control file(*.korvo) does not exist. Download was canceled in "
            "order to prevent your file from being truncated to 0. If you are sure to download the "
            "file all over again, then delete it or add --allow-overwrite=true option and restart "
            "korvo."),
          path.c_str()),
      error_code::FILE_ALREADY_EXISTS);
}

bool RequestGroup::downloadFinishedByFileLength() const
{
  // With overwriting allowed, a matching size is not taken as a finished download. An unknown
  // length can't be compared at all.
  if (!preLocalFileCheckEnabled_ || option_->getAsBool(PREF_ALLOW_OVERWRITE) ||
      !downloadContext_->knowsTotalLength()) {
    return false;
  }
  const File file(downloadContext_->getFirstFileEntry()->getPath());
  return file.exists() && file.size() == downloadContext_->getTotalLength();
}

bool RequestGroup::isCheckIntegrityReady() const
{
  // A checksum covers the whole file, so it is useful only once the size matches. Piece hashes can
  // also judge a partial file, so they need no size test.
  return option_->getAsBool(PREF_CHECK_INTEGRITY) &&
         ((downloadContext_->isChecksumVerificationAvailable() && downloadFinishedByFileLength()) ||
          downloadContext_->isPieceHashVerificationAvailable());
}

void RequestGroup::validateTotalLength(int64_t expected, int64_t actual)
{
  // An expected length of 0 or less accepts any actual length: 0 against 500 passes, while 1000
  // against 900 throws.
  if (expected > 0 && expected != actual) {
    throw DlAbortEx(fmt(_("Size mismatch Expected:%ld Actual:%ld"), expected, actual));
  }
}

} // namespace korvo
