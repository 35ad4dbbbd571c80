/*
 * Decides what follows the piece check of a torrent. Both outcomes can lead to a
 * BtFileAllocationEntry, which joins the swarm: complete data in order to seed, incomplete data in
 * order to download the rest.
 */
#include "bittorrent/swarm/BtCheckIntegrityEntry.h"

#include "bittorrent/swarm/BtFileAllocationEntry.h"
#include "engine/group/RequestGroup.h"
#include "engine/report/Notifier.h"
#include "engine/report/hooks.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

BtCheckIntegrityEntry::BtCheckIntegrityEntry(RequestGroup& group)
    : PieceHashCheckIntegrityEntry(group)
{}

void BtCheckIntegrityEntry::onDownloadFinished(CommandList& commands, DownloadEngine& engine)
{
  RequestGroup& group = getRequestGroup();
  const Option& option = *group.getOption();
  if (option.getAsBool(PREF_BT_ENABLE_HOOK_AFTER_HASH_CHECK)) {
    util::executeHookByOptName(group, option, PREF_ON_BT_DOWNLOAD_COMPLETE);
    Notifier::notifyDownloadEvent(EVENT_ON_BT_DOWNLOAD_COMPLETE, group);
  }
  // Complete data goes on only if seeding after a check is wanted. Otherwise nothing is queued
  // here.
  if (!option.getAsBool(PREF_HASH_CHECK_ONLY) && option.getAsBool(PREF_BT_HASH_CHECK_SEED)) {
    proceedFileAllocation(commands, std::make_unique<BtFileAllocationEntry>(group), engine);
  }
}

void BtCheckIntegrityEntry::onDownloadIncomplete(CommandList& commands, DownloadEngine& engine)
{
  RequestGroup& group = getRequestGroup();
  PieceStorage& storage = *group.getPieceStorage();
  // The storage is told even when only the check was asked for, so this stays ahead of the return
  // below.
  storage.onDownloadIncomplete();
  if (group.getOption()->getAsBool(PREF_HASH_CHECK_ONLY)) {
    return;
  }
  // The check can run on files opened read-only. Allocation and download have to write, so the
  // files are closed and opened again with that mode off.
  if (DiskAdaptor& disk = *storage.getDiskAdaptor(); disk.isReadOnlyEnabled()) {
    disk.closeFile();
    disk.disableReadOnly();
    disk.openFile();
  }
  proceedFileAllocation(commands, std::make_unique<BtFileAllocationEntry>(group), engine);
}

} // namespace korvo
