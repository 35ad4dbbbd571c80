/*
 * Gives a download's files their size step by step, then hands the download on to its transfer.
 * Progress queries and allocation steps all go through one iterator, obtained from the disk
 * adaptor of the group's piece storage. Once the steps are done, or skipped,
 * prepareForNextAction() resets the download's start time, maps the files if wanted and collects
 * the commands that open connections.
 */
#include "engine/jobs/FileAllocationEntry.h"

#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "engine/group/RequestGroup.h"
#include "options/Option.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/disk/FileAllocationIterator.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/PieceStorage.h"
#include "storage/stat/PeerStat.h"
#include "storage/uri/Request.h"

namespace korvo {

namespace {

/// So that the time spent allocating does not count against the connections that waited for it.
void restartSpeedMeters(const DownloadContext& context)
{
  for (const auto& file : context.getFileEntries()) {
    for (const auto& request : file->getInFlightRequests()) {
      if (const auto& stat = request->getPeerStat()) {
        stat->downloadStart();
      }
    }
  }
}

} // namespace

FileAllocationEntry::FileAllocationEntry(RequestGroup& group, std::unique_ptr<Command> nextCommand)
    : RequestGroupEntry(group, std::move(nextCommand))
{}

FileAllocationEntry::~FileAllocationEntry() = default;

FileAllocationIterator& FileAllocationEntry::iterator() const
{
  // Even a progress query can be the first use, so the piece storage must exist before any of the
  // length or state methods is called.
  if (!iterator_) {
    iterator_ = getRequestGroup().getPieceStorage()->getDiskAdaptor()->fileAllocationIterator();
  }
  return *iterator_;
}

int64_t FileAllocationEntry::getCurrentLength() const
{
  return iterator().getCurrentLength();
}

int64_t FileAllocationEntry::getTotalLength() const
{
  return iterator().getTotalLength();
}

bool FileAllocationEntry::finished() const
{
  return iterator().finished();
}

void FileAllocationEntry::allocateChunk()
{
  iterator().allocateChunk();
}

bool FileAllocationEntry::saveControlFileIfAutoSaved()
{
  RequestGroup& group = getRequestGroup();
  // True here means that nothing had to be saved. FileAllocationCommand reads false as a reason to
  // skip the allocation, so only a failed save may give it.
  if (group.getOption()->getAsInt(PREF_AUTO_SAVE_INTERVAL) == 0 || group.allDownloadFinished()) {
    return true;
  }
  try {
    group.saveControlFile();
    return true;
  } catch (const RecoverableException& e) {
    KV_LOG_ERROR_EX(e, _("Exception caught"));
    return false;
  }
}

void FileAllocationEntry::enableMmapIfWanted()
{
  const Option& option = *getRequestGroup().getOption();
  DiskAdaptor& disk = *getRequestGroup().getPieceStorage()->getDiskAdaptor();
  // The limit is inclusive: files whose size equals it are still mapped.
  if (option.getAsBool(PREF_ENABLE_MMAP) && option.get(PREF_FILE_ALLOCATION) != V_NONE &&
      disk.size() <= option.getAsLLInt(PREF_MAX_MMAP_LIMIT)) {
    disk.enableMmap();
  }
}

void StreamFileAllocationEntry::prepareForNextAction(CommandList& commands, DownloadEngine& engine)
{
  RequestGroup& group = getRequestGroup();
  group.getDownloadContext()->resetDownloadStartTime();
  enableMmapIfWanted();
  int openConnections = 0;
  // A held command already stands for one connection, so the group is asked for one fewer: the
  // adjustment is -1 with it and 0 without.
  if (auto held = popNextCommand()) {
    restartSpeedMeters(*group.getDownloadContext());
    held->setStatus(Command::STATUS_REALTIME_ONCE);
    engine.setNoWait(true);
    commands.push_back(std::move(held));
    openConnections = 1;
  }
  group.createNextCommandWithAdj(commands, engine, -openConnections);
  // The result is not needed: the commands are already collected, and the transfer goes on even if
  // this save fails.
  saveControlFileIfAutoSaved();
}

} // namespace korvo
