// How a download that is not a torrent starts, and how many connections any download opens.

#include <algorithm>

#include "core/Exception.h"
#include "core/arithmetic.h"
#include "engine/connection/CreateRequestCommand.h"
#include "engine/group/RequestGroup.h"
#include "engine/jobs/CheckIntegrityEntry.h"
#include "engine/loop/DownloadEngine.h"
#include "options/Option.h"
#include "storage/control/DefaultBtProgressInfoFile.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/disk/FileAllocationIterator.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

namespace {

/// After a pause the file may be fetched anew, and a stream of unknown length always is.
void forgetEarlierRun(DownloadContext& context)
{
  context.setChecksumVerified(false);
  if (!context.knowsTotalLength()) {
    // The length counted in the earlier run is dropped, so startSingleFile() finds a total of 0
    // and leaves the size to the first response.
    context.getFirstFileEntry()->setLength(0);
    context.setKnowsTotalLength(true);
  }
}

} // namespace

void RequestGroup::createInitialCommand(Commands& commands, DownloadEngine& engine)
{
  downloadContext_->resetDownloadStartTime();
  // Asked first because a torrent can have one file or many; the file count tells only the other
  // downloads apart.
  if (p2pInvolved()) {
    startTorrent(commands, engine);
  } else if (downloadContext_->getFileEntries().size() == 1) {
    startSingleFile(commands, engine);
  } else {
    startMultiFile(commands, engine);
  }
}

void RequestGroup::startSingleFile(Commands& commands, DownloadEngine& engine)
{
  forgetEarlierRun(*downloadContext_);
  if (option_->getAsBool(PREF_DRY_RUN) || downloadContext_->getTotalLength() == 0) {
    // The first response decides the rest.
    createNextCommand(commands, engine, 1);
    return;
  }
  // adjustFilename() needs a control file before initPieceStorage() has run, hence the null piece
  // storage.
  DefaultBtProgressInfoFile controlFile(downloadContext_, nullptr, *option_);
  adjustFilename(controlFile);
  initPieceStorage();
  if (auto entry = createCheckIntegrityEntry()) {
    processCheckIntegrityEntry(commands, std::move(entry), engine);
  }
}

void RequestGroup::startMultiFile(Commands& commands, DownloadEngine& engine)
{
  // Refused before the storage is set up, so the exception leaves no file opened by this start.
  if (option_->getAsBool(PREF_DRY_RUN)) {
    throw DownloadFailureException("--dry-run in multi-file download is not supported yet.");
  }
  initStorageOfAllFiles();
  const auto controlFile =
      std::make_shared<DefaultBtProgressInfoFile>(downloadContext_, pieceStorage_, *option_);
  removeDefunctControlFile(*controlFile);
  openAllFiles(controlFile, isCheckIntegrityReady() || option_->getAsBool(PREF_ALLOW_OVERWRITE));
  processCheckIntegrityEntry(commands, std::make_unique<StreamCheckIntegrityEntry>(*this), engine);
}

void RequestGroup::processCheckIntegrityEntry(Commands& commands,
                                              std::unique_ptr<CheckIntegrityEntry> entry,
                                              DownloadEngine& engine)
{
  // In the sum, one file's excess can hide behind what another lacks.
  if (pieceStorage_->getDiskAdaptor()->size() > downloadContext_->getTotalLength() ||
      downloadContext_->hasOversizedFile()) {
    // With expected lengths of 10 and 20 but 15 and 15 on disk, the sum is 30 as it should be, and
    // only hasOversizedFile() notices the 5 bytes too many in the first file.
    entry->cutTrailingGarbage();
  }
  // Nobody need ask for the whole-file checksum, but it is no reason to check the pieces.
  const bool wanted = option_->getAsBool(PREF_CHECK_INTEGRITY) ||
                      (downloadContext_->isChecksumVerificationNeeded(*option_) &&
                       dynamic_cast<const ChecksumCheckIntegrityEntry*>(entry.get()) != nullptr);
  if (wanted && entry->isValidationReady()) {
    // Must come before the push, which gives the entry away.
    entry->initValidator();
    disableSaveControlFile();
    engine.getCheckIntegrityMan().push(std::move(entry));
  } else {
    entry->onDownloadIncomplete(commands, engine);
  }
}

void RequestGroup::createNextCommand(Commands& commands, DownloadEngine& engine, int count)
{
  for (; count > 0; --count) {
    commands.push_back(std::make_unique<CreateRequestCommand>(engine.newCUID(), *this, engine));
  }
  // Looks at the whole list, so commands that the caller had put there count too, even if this
  // call adds none.
  if (!commands.empty()) {
    engine.setNoWait(true);
  }
}

void RequestGroup::createNextCommand(Commands& commands, DownloadEngine& engine)
{
  // Tops up what runs already. With 5 connections allowed, 2 running and 10 pieces, min(3, 10)
  // gives 3 new ones. While the length is 0, one command in total is enough. A surplus gives a
  // negative number and adds nothing.
  const int missing = getTotalLength() == 0
                          ? 1 - numStreamCommand_
                          : limitToNumPieces(numConcurrentCommand_ - numStreamCommand_);
  if (missing > 0) {
    createNextCommand(commands, engine, missing);
  }
}

void RequestGroup::createNextCommandWithAdj(Commands& commands, DownloadEngine& engine,
                                            int adjustment)
{
  // Commands already running are not subtracted here. With 5 allowed, 3 pieces and an adjustment
  // of -1, 2 are made; with a length of 0 the same adjustment gives 0 and none is made.
  const int wanted = getTotalLength() == 0 ? 1 : limitToNumPieces(numConcurrentCommand_);
  if (wanted + adjustment > 0) {
    createNextCommand(commands, engine, wanted + adjustment);
  }
}

int RequestGroup::limitToNumPieces(int numConnections) const
{
  // The cast keeps a huge piece count from turning into a negative limit. A negative
  // numConnections passes through unchanged.
  return std::min(numConnections, saturatingCast<int>(downloadContext_->getNumPieces()));
}

bool RequestGroup::needsFileAllocation() const
{
  // The iterator is asked last, so the piece storage is not touched unless allocation is enabled
  // and the length has reached the limit.
  return fileAllocationEnabled_ &&
         getTotalLength() >= option_->getAsLLInt(PREF_NO_FILE_ALLOCATION_LIMIT) &&
         !pieceStorage_->getDiskAdaptor()->fileAllocationIterator()->finished();
}

} // namespace korvo
