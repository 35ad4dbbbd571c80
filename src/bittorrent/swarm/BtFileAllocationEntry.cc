#include "bittorrent/swarm/BtFileAllocationEntry.h"

#include <algorithm>

#include "bittorrent/swarm/BtSetup.h"
#include "engine/group/RequestGroup.h"
#include "storage/model/DownloadContext.h"
#include "storage/model/FileEntry.h"

namespace korvo {

namespace {

bool hasWebSeeds(const DownloadContext& context)
{
  return std::ranges::any_of(context.getFileEntries(), [](const auto& file) {
    return file->isRequested() && !file->getRemainingUris().empty();
  });
}

} // namespace

BtFileAllocationEntry::BtFileAllocationEntry(RequestGroup& group) : FileAllocationEntry(group) {}

void BtFileAllocationEntry::prepareForNextAction(CommandList& commands, DownloadEngine& engine)
{
  RequestGroup& group = getRequestGroup();
  BtSetup::setup(commands, group, engine, *group.getOption());
  enableMmapIfWanted();
  if (group.downloadFinished()) {
    group.enableSeedOnly();
    return;
  }
  DownloadContext& context = *group.getDownloadContext();
  context.resetDownloadStartTime();
  if (hasWebSeeds(context)) {
    group.createNextCommandWithAdj(commands, engine, 0);
  }
  saveControlFileIfAutoSaved();
}

} // namespace korvo
