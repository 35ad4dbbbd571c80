/*
 * Carries out the remote methods that change downloads already known to the queue: removing,
 * pausing, moving, and changing their URIs or options. Most of them resolve the GID, find the
 * download and then treat an active one differently from a waiting one, since an active one has
 * work under way. Where a change should take effect soon, the method wakes the engine before it
 * answers. A request that cannot be met throws, and the client sees the message.
 */
#include "core/Exception.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/RequestGroupMan.h"
#include "engine/group/control.h"
#include "engine/jobs/CheckIntegrityEntry.h"
#include "engine/jobs/FileAllocationEntry.h"
#include "engine/loop/DownloadEngine.h"
#include "options/Option.h"
#include "options/OptionHandler.h"
#include "rpc/methods/methods.h"
#include "storage/model/DownloadContext.h"
#include "storage/segment/SegmentMan.h"

namespace korvo::rpc {

namespace {

bool isActive(const RequestGroup& group)
{
  return group.getState() == RequestGroup::STATE_ACTIVE;
}

// An active download is only asked to halt, and `force` chooses how. A waiting one is taken off
// the queue right here, where `force` makes no difference, but only once its dependency is
// resolved.
Result removeDownload(const Call& call, bool force)
{
  const kv_gid_t gid = call.gid();
  const auto group = call.findGroup(gid, "Active Download not found for GID#%s");
  if (isActive(*group) && force) {
    group->setForceHaltRequested(true, RequestGroup::HALT_REASON_REMOVE);
  } else if (isActive(*group)) {
    group->setHaltRequested(true, RequestGroup::HALT_REASON_REMOVE);
  } else if (group->isDependencyResolved()) {
    call.getQueue().removeReservedGroup(gid);
  } else {
    failForGid("GID#%s cannot be removed now", gid);
  }
  call.wakeEngine();
  return createGIDResponse(gid);
}

Result pauseDownload(const Call& call, bool force)
{
  const kv_gid_t gid = call.gid();
  const auto group = call.getQueue().findGroup(gid);
  // The null test must come first. An unknown GID and a download that refuses the pause get the
  // same message.
  if (!group || !pauseRequestGroup(*group, !isActive(*group), force)) {
    failForGid("GID#%s cannot be paused now", gid);
  }
  call.wakeEngine();
  return createGIDResponse(gid);
}

Result pauseAllDownloads(const Call& call, bool force)
{
  // The results are ignored: a download that cannot be paused is passed over, and the answer is
  // still "OK". The second argument is false for the active groups and true for the waiting ones.
  for (const auto& group : call.getQueue().getRequestGroups()) {
    pauseRequestGroup(*group, false, force);
  }
  for (const auto& group : call.getQueue().getReservedGroups()) {
    pauseRequestGroup(*group, true, force);
  }
  return createOKResponse();
}

OffsetMode toOffsetMode(std::string_view name)
{
  if (name == "POS_SET") {
    return OFFSET_MODE_SET;
  }
  if (name == "POS_CUR") {
    return OFFSET_MODE_CUR;
  }
  if (name == "POS_END") {
    return OFFSET_MODE_END;
  }
  throw DlAbortEx("Illegal argument.");
}

template <typename Entry>
bool hasJob(const SequentialPicker<Entry>& jobs, const RequestGroup& group)
{
  // Compares addresses, so the job must refer to this very group object.
  const auto isOfGroup = [&](const Entry& job) { return &job.getRequestGroup() == &group; };
  // The picked job is looked at apart from the queued ones, and getPickedEntry() is dereferenced
  // only after isPicked() has said that there is one.
  return (jobs.isPicked() && isOfGroup(*jobs.getPickedEntry())) || jobs.isQueued(isOfGroup);
}

/// Whether the files are open for connections to write to. While they are being checked or
/// allocated they are not, and the end of that job opens the connections.
bool acceptsConnections(const RequestGroup& group, DownloadEngine& engine)
{
  // False for a waiting or halting download too, so that changeUri() creates no new commands for
  // it.
  return isActive(group) && !group.isHaltRequested() && group.getPieceStorage() &&
         group.p2pInvolved() == group.hasTorrentMetadata() &&
         !hasJob(engine.getCheckIntegrityMan(), group) &&
         !hasJob(engine.getFileAllocationMan(), group);
}

} // namespace

Result remove(Call& call)
{
  return removeDownload(call, false);
}

Result forceRemove(Call& call)
{
  return removeDownload(call, true);
}

Result pause(Call& call)
{
  return pauseDownload(call, false);
}

Result forcePause(Call& call)
{
  return pauseDownload(call, true);
}

Result pauseAll(Call& call)
{
  return pauseAllDownloads(call, false);
}

Result forcePauseAll(Call& call)
{
  return pauseAllDownloads(call, true);
}

Result unpause(Call& call)
{
  const kv_gid_t gid = call.gid();
  const auto group = call.getQueue().findGroup(gid);
  // Only a waiting download that is paused qualifies. The null test guards the two after it.
  if (!group || isActive(*group) || !group->isPauseRequested()) {
    failForGid("GID#%s cannot be unpaused now", gid);
  }
  // The flag is cleared before the queue check is requested and the engine woken, so that the
  // check finds the download ready to start.
  group->setPauseRequested(false);
  call.getQueue().requestQueueCheck();
  call.wakeEngine();
  return createGIDResponse(gid);
}

Result unpauseAll(Call& call)
{
  // Clears the flag on every waiting download, paused or not, so unlike unpause() this has no case
  // that fails.
  for (const auto& group : call.getQueue().getReservedGroups()) {
    group->setPauseRequested(false);
  }
  call.getQueue().requestQueueCheck();
  call.wakeEngine();
  return createOKResponse();
}

Result changePosition(Call& call)
{
  const auto& gidText = call.required<String>(0);
  // May be negative, unlike the positions that go through checkPosParam(), because POS_CUR and
  // POS_END make it an offset.
  const int64_t position = call.required<Integer>(1).i();
  const std::string& mode = call.required<String>(2).s();
  const kv_gid_t gid = str2Gid(gidText);
  return Integer::g(static_cast<int64_t>(
      call.getQueue().changeReservedGroupPosition(gid, position, toOffsetMode(mode))));
}

// Removes and adds URIs of one file and returns both counts. All parameters are checked before the
// first change, so a call that fails on one of them leaves the file as it was.
Result changeUri(Call& call)
{
  const auto& gidText = call.required<String>(0);
  const size_t fileIndex = call.requiredAtLeast(1, 1);
  const auto toDelete = toStringList(&call.required<List>(2));
  const auto toAdd = toStringList(&call.required<List>(3));
  const auto position = checkPosParam(call.optional<Integer>(4));
  const auto group = call.findGroup(str2Gid(gidText), "Cannot remove URIs from GID#%s");
  const FileEntries& files = group->getDownloadContext()->getFileEntries();
  // Files are counted from 1: with three files, 1 means files[0] and 4 throws. An index of 0 has
  // already failed in requiredAtLeast(), which keeps the subtraction below from wrapping.
  if (fileIndex > files.size()) {
    throw DlAbortEx("fileIndex is out of range");
  }
  FileEntry& file = *files[fileIndex - 1];

  int64_t numDeleted = 0;
  // Removal comes first, so `position` refers to the list as it is without the deleted URIs.
  for (const std::string& uri : toDelete) {
    numDeleted += file.removeUri(uri) ? 1 : 0;
  }
  size_t numAdded = 0;
  for (const std::string& uri : toAdd) {
    // Adding numAdded keeps the new URIs in their given order: from position 2 the first goes to 2
    // and the next to 3. A refused URI does not move the position on.
    numAdded += (position ? file.insertUri(uri, *position + numAdded) : file.addUri(uri)) ? 1U : 0U;
  }
  // Without a segment manager the URIs are just stored in the file entry.
  if (numAdded > 0 && group->getSegmentMan()) {
    if (DownloadEngine& engine = call.getEngine(); acceptsConnections(*group, engine)) {
      RequestGroup::Commands commands;
      group->createNextCommand(commands, engine);
      engine.addCommand(std::move(commands));
    }
    // Done even when no command could be created above.
    group->getSegmentMan()->recognizeSegmentFor(file);
  }

  auto counts = List::g();
  counts->append(Integer::g(numDeleted));
  counts->append(Integer::g(static_cast<int64_t>(numAdded)));
  return counts;
}

// Options that the download's state does not allow to change are skipped, and the answer is still
// "OK".
Result changeOption(Call& call)
{
  const auto& gidText = call.required<String>(0);
  const auto& options = call.required<Dict>(1);
  const auto group = call.findGroup(str2Gid(gidText), "Cannot change option for GID#%s");
  Option option;
  if (isActive(*group)) {
    // Holds the options that may change only while a download waits. The two filters exclude each
    // other, so an option that may change in both states goes to `option` alone.
    Option pending;
    gatherOption(option, &options,
                 [](const OptionHandler& handler) { return handler.getChangeOption(); });
    gatherOption(pending, &options, [](const OptionHandler& handler) {
      return !handler.getChangeOption() && handler.getChangeOptionForReserved();
    });
    changeOptionOfActive(*group, option, pending, call.getEngine());
  } else {
    gatherOption(option, &options,
                 [](const OptionHandler& handler) { return handler.getChangeOptionForReserved(); });
    // The function of the outer namespace, which applies the options; not a call of this method.
    korvo::changeOption(*group, option, call.getEngine());
  }
  return createOKResponse();
}

Result changeGlobalOption(Call& call)
{
  // Starts empty, so it holds just the accepted options of this call and not the current global
  // ones.
  Option option;
  gatherOption(option, &call.required<Dict>(0),
               [](const OptionHandler& handler) { return handler.getChangeGlobalOption(); });
  korvo::changeGlobalOption(option, call.getEngine());
  return createOKResponse();
}

Result purgeDownloadResult(Call& call)
{
  call.getQueue().purgeDownloadResult();
  return createOKResponse();
}

Result removeDownloadResult(Call& call)
{
  const kv_gid_t gid = call.gid();
  if (!call.getQueue().removeDownloadResult(gid)) {
    failForGid("Could not remove download result of GID#%s", gid);
  }
  return createOKResponse();
}

} // namespace korvo::rpc
