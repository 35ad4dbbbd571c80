/*
 * Prepares names and storage once a connection has learned how long a file is. The order is the
 * same on each path: the file name is settled first, then the piece storage is made, and only then
 * can a file be opened or pieces be marked as done. Known, unknown and zero lengths each have
 * their own entry point. Where a checksum has to be verified, the zero-length path queues that
 * check and does not declare the download complete.
 */
#include "engine/connection/download_setup.h"

#include "core/io/File.h"
#include "core/io/paths.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"
#include "engine/group/RequestGroup.h"
#include "engine/jobs/CheckIntegrityEntry.h"
#include "engine/loop/DownloadEngine.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/control/DefaultBtProgressInfoFile.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/model/DownloadContext.h"
#include "storage/model/FileEntry.h"
#include "storage/piece/PieceStorage.h"
#include "storage/segment/SegmentMan.h"
#include "storage/uri/Request.h"

namespace korvo::download_setup {

namespace {

void createFileWithoutControlFile(RequestGroup& group)
{
  // Stands in where adjustFilename() expects a control file, since this download keeps none.
  NullProgressInfoFile noControlFile;
  group.adjustFilename(noControlFile);
  group.initPieceStorage();
  group.getPieceStorage()->getDiskAdaptor()->initAndOpenFile();
}

void queueChecksumVerification(RequestGroup& group, DownloadEngine& engine)
{
  auto entry = std::make_unique<ChecksumCheckIntegrityEntry>(group);
  entry->initValidator();
  engine.getCheckIntegrityMan().push(std::move(entry));
}

} // namespace

std::string filenameInUri(const Request& request)
{
  // Decoding can bring in separators: "a%2Fb" becomes "a/b". The result therefore has to pass
  // through createSafePath() before it serves as a path.
  return request.getFile().empty() ? std::string(Request::DEFAULT_FILE)
                                   : util::percentDecode(request.getFile());
}

void nameFile(FileEntry& file, std::string_view name, const Option& option)
{
  // A path that was set earlier wins over the suggested name.
  if (file.getPath().empty()) {
    file.setSuffixPath(util::createSafePath(name));
    file.setPath(util::applyDir(option.get(PREF_DIR), file.getSuffixPath()));
  }
}

std::string expectedPath(const FileEntry& file, const Request& request, const Option& option)
{
  // Only predicts the path and leaves the file entry unchanged.
  return file.getPath().empty() ? util::createSafePath(option.get(PREF_DIR), filenameInUri(request))
                                : file.getPath();
}

bool hasControlFile(const std::string& path)
{
  return File(path + std::string(DefaultBtProgressInfoFile::getSuffix())).exists();
}

void prepareKnownLength(RequestGroup& group)
{
  // The piece storage is made two steps further on, so the control file gets null for it.
  DefaultBtProgressInfoFile controlFile(group.getDownloadContext(), nullptr, *group.getOption());
  group.adjustFilename(controlFile);
  group.initPieceStorage();
}

void prepareUnknownLength(RequestGroup& group, cuid_t cuid)
{
  // Set before the storage is made, so that initPieceStorage() already finds the length marked as
  // unknown.
  group.getDownloadContext()->setKnowsTotalLength(false);
  createFileWithoutControlFile(group);
  group.getSegmentMan()->getSegmentWithIndex(cuid, 0);
}

void completeEmptyFile(RequestGroup& group, DownloadEngine& engine)
{
  const bool verify = group.getDownloadContext()->isChecksumVerificationNeeded(*group.getOption());
  if (group.downloadFinishedByFileLength()) {
    // Both branches need the storage: one opens the existing file through it, the other marks its
    // pieces as done.
    group.initPieceStorage();
    if (verify) {
      KV_LOG_DEBUG("Zero length file exists. Verify checksum.");
      group.getPieceStorage()->getDiskAdaptor()->openExistingFile();
      queueChecksumVerification(group, engine);
    } else {
      acceptLocalFile(group);
    }
    return;
  }
  createFileWithoutControlFile(group);
  KV_LOG_DEBUG("File length becomes zero and it means download completed.");
  // The pieces are not marked here when a check is due, since its result is still open.
  if (verify) {
    KV_LOG_DEBUG("Verify checksum for zero-length file");
    queueChecksumVerification(group, engine);
  } else {
    group.getPieceStorage()->markAllPiecesDone();
  }
}

void markComplete(RequestGroup& group)
{
  group.getPieceStorage()->markAllPiecesDone();
  // Without this the download would be complete but still count as unverified.
  group.getDownloadContext()->setChecksumVerified(true);
}

void acceptLocalFile(RequestGroup& group)
{
  markComplete(group);
  KV_LOG_NOTICE(_("GID#%s - Download has already completed: %s"),
                GroupId::toHex(group.getGID()).c_str(), group.getFirstFilePath().c_str());
}

} // namespace korvo::download_setup
