/*
 * Brings a torrent into its swarm once its files are allocated. Setup comes first in either case,
 * so complete data is seeded, while incomplete data also gets its web seed commands and a control
 * file.
 */
#include "bittorrent/swarm/BtFileAllocationEntry.h"

#include "bittorrent/swarm/BtSetup.h"
#include "engine/group/RequestGroup.h"
#include "storage/model/DownloadContext.h"

namespace korvo {

BtFileAllocationEntry::BtFileAllocationEntry(RequestGroup& group) : FileAllocationEntry(group) {}

void BtFileAllocationEntry::prepareForNextAction(CommandList& commands, DownloadEngine& engine)
{
  RequestGroup& group = getRequestGroup();
  BtSetup::setup(commands, group, engine, *group.getOption());
  enableMmapIfWanted();
  if (group.downloadFinished()) {
    group.enableSeedOnly();
    // Nothing is left to fetch, so the download clock and the web seeds are skipped.
    return;
  }
  DownloadContext& context = *group.getDownloadContext();
  context.resetDownloadStartTime();
  if (context.hasUrisForRequestedFiles()) {
    group.createNextCommandWithAdj(commands, engine, 0);
  }
  saveControlFileIfAutoSaved();
}

} // namespace korvo
