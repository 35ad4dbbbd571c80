/*
 * Carries a group through the check of data already on disk and decides what follows. Subclasses
 * supply the validator, for the whole file or for single pieces, and the steps to take for
 * complete and incomplete data. initValidator() has to run before validateChunk() and finished(),
 * which use the validator without testing for it. Incomplete data leads to file allocation and on
 * to the download, and complete data may lead to a second check against the checksum of the whole
 * file.
 */
#include "engine/jobs/CheckIntegrityEntry.h"

#include "engine/group/RequestGroup.h"
#include "engine/jobs/FileAllocationEntry.h"
#include "engine/jobs/Validators.h"
#include "options/Option.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

CheckIntegrityEntry::CheckIntegrityEntry(RequestGroup& group, std::unique_ptr<Command> nextCommand)
    : RequestGroupEntry(group, std::move(nextCommand))
{}

CheckIntegrityEntry::~CheckIntegrityEntry() = default;

int64_t CheckIntegrityEntry::getCurrentLength() const
{
  // Progress can be asked for before a validator is set, and is then 0 of 0.
  return validator_ ? validator_->getCurrentOffset() : 0;
}

int64_t CheckIntegrityEntry::getTotalLength() const
{
  return validator_ ? validator_->getTotalLength() : 0;
}

void CheckIntegrityEntry::validateChunk()
{
  validator_->validateChunk();
}

bool CheckIntegrityEntry::finished() const
{
  return validator_->finished();
}

bool CheckIntegrityEntry::passed() const
{
  // By default the group's own state decides, so a check passes when no part of the download is
  // missing afterwards.
  return getRequestGroup().downloadFinished();
}

void CheckIntegrityEntry::cutTrailingGarbage()
{
  getRequestGroup().getPieceStorage()->getDiskAdaptor()->cutTrailingGarbage();
}

void CheckIntegrityEntry::setValidator(std::unique_ptr<IteratableValidator> validator)
{
  validator_ = std::move(validator);
}

void CheckIntegrityEntry::proceedFileAllocation(CommandList& commands,
                                                std::unique_ptr<FileAllocationEntry> entry,
                                                DownloadEngine& engine)
{
  // Allocation is queued with the engine if it is needed; otherwise the entry takes its next step
  // at once, and is destroyed when this method returns.
  if (getRequestGroup().needsFileAllocation()) {
    engine.getFileAllocationMan().push(std::move(entry));
  } else {
    entry->prepareForNextAction(commands, engine);
  }
}

void CheckIntegrityEntry::proceedStreamDownload(CommandList& commands, DownloadEngine& engine)
{
  proceedFileAllocation(
      commands, std::make_unique<StreamFileAllocationEntry>(getRequestGroup(), popNextCommand()),
      engine);
}

bool ChecksumCheckIntegrityEntry::isValidationReady() const
{
  return getRequestGroup().getDownloadContext()->isChecksumVerificationAvailable();
}

void ChecksumCheckIntegrityEntry::initValidator()
{
  const RequestGroup& group = getRequestGroup();
  // This validator compares one digest for the whole file, so it can tell that the file is wrong
  // but not where.
  setValidator(std::make_unique<IteratableChecksumValidator>(group.getDownloadContext(),
                                                             group.getPieceStorage()));
}

bool ChecksumCheckIntegrityEntry::passed() const
{
  // The pieces cannot tell: an empty file has none that could go missing.
  return getRequestGroup().getDownloadContext()->isChecksumVerified();
}

void ChecksumCheckIntegrityEntry::onDownloadIncomplete(CommandList& commands,
                                                       DownloadEngine& engine)
{
  // Without permission to download again, the group only records the error, and no further command
  // is created.
  if (redownload_) {
    proceedStreamDownload(commands, engine);
  } else {
    getRequestGroup().setLastErrorCode(error_code::CHECKSUM_ERROR);
  }
}

bool PieceHashCheckIntegrityEntry::isValidationReady() const
{
  return getRequestGroup().getDownloadContext()->isPieceHashVerificationAvailable();
}

void PieceHashCheckIntegrityEntry::initValidator()
{
  const RequestGroup& group = getRequestGroup();
  // This one checks piece by piece, so that intact pieces can be kept and only bad ones fetched
  // again.
  setValidator(std::make_unique<IteratableChunkChecksumValidator>(group.getDownloadContext(),
                                                                  group.getPieceStorage()));
}

void StreamCheckIntegrityEntry::onDownloadFinished(CommandList& commands, DownloadEngine& engine)
{
  RequestGroup& group = getRequestGroup();
  // Matching pieces do not settle a checksum given for the whole file, so that check is started as
  // a separate entry if it is still needed.
  if (group.getDownloadContext()->isChecksumVerificationNeeded(*group.getOption())) {
    group.processCheckIntegrityEntry(commands, std::make_unique<ChecksumCheckIntegrityEntry>(group),
                                     engine);
  }
}

void StreamCheckIntegrityEntry::onDownloadIncomplete(CommandList& commands, DownloadEngine& engine)
{
  // The piece storage is told first, before allocation or new commands can work with it.
  getRequestGroup().getPieceStorage()->onDownloadIncomplete();
  // With "hash-check-only" the work ends here, and the missing parts are not fetched.
  if (!getRequestGroup().getOption()->getAsBool(PREF_HASH_CHECK_ONLY)) {
    proceedStreamDownload(commands, engine);
  }
}

} // namespace korvo
