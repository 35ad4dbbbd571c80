// How a download leaves the active list, and the store of the results it leaves behind.

#include <cassert>
#include <string_view>
#include <unordered_set>

#include "core/Exception.h"
#include "core/arithmetic.h"
#include "core/io/File.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "engine/group/DownloadResult.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/RequestGroupMan.h"
#include "engine/group/control.h"
#include "engine/loop/DownloadEngine.h"
#include "engine/report/Notifier.h"
#include "engine/report/hooks.h"
#include "engine/report/result_table.h"
#include "options/Option.h"
#include "storage/model/DownloadContext.h"
#include "storage/model/Signature.h"
#include "storage/segment/SegmentMan.h"
#include "storage/stat/PeerStat.h"
#include "storage/uri/ServerStat.h"

namespace korvo {

namespace {

// Passes the average speeds of a retiring download to the statistics that later downloads choose
// their servers by.
void collectServerStats(const SegmentMan& segmentMan, RequestGroupMan& queue)
{
  // Taken from all connections, not from the selection looped over below: a download that used
  // several is recorded as multi-connection even if only one of them is visited.
  const bool singleConnection = segmentMan.getPeerStats().size() == 1;
  for (const auto& connection : segmentMan.getFastestPeerStats()) {
    const int64_t speed = connection->getAvgDownloadSpeed();
    // Without a host and a protocol there is no key to record under, and a speed of 0 is left out
    // of the averages.
    if (connection->getHostname().empty() || connection->getProtocol().empty() || speed == 0) {
      continue;
    }
    const auto server =
        queue.getOrCreateServerStat(connection->getHostname(), connection->getProtocol());
    server->increaseCounter();
    server->updateDownloadSpeed(speed);
    if (singleConnection) {
      server->updateSingleConnectionAvgSpeed(speed);
    } else {
      server->updateMultiConnectionAvgSpeed(speed);
    }
  }
}

void saveSignature(const RequestGroup& group)
{
  const Signature* signature = group.getDownloadContext()->getSignature();
  if (signature == nullptr || signature->getBody().empty()) {
    return;
  }
  // For a first file "a.iso" this gives "a.iso.sig". A failed save is only logged and does not
  // affect the download's result.
  const std::string path = group.getFirstFilePath() + ".sig";
  if (signature->save(path)) {
    KV_LOG_NOTICE(_("Saved signature as %s. Please note that korvo doesn't verify signatures."),
                  path.c_str());
  } else {
    KV_LOG_NOTICE(_("Saving signature as %s failed. Maybe file already exists."), path.c_str());
  }
}

void queueFollowUps(RequestGroup& group, RequestGroupMan& queue)
{
  RequestGroupMan::Groups next;
  group.postDownloadProcessing(next);
  if (!next.empty()) {
    KV_LOG_DEBUG("Adding %lu RequestGroups as a result of PostDownloadHandler.", next.size());
    // Position 0 puts the follow-ups ahead of everything that waits. Inserting them also asks for
    // a queue check, so they need no further push to be considered.
    queue.insertReservedGroup(0, next);
  }
}

void removeUnselectedFiles(const RequestGroup& group)
{
  KV_LOG_INFO(_("GID#%s - Removing unselected file."), group.getGroupId()->toHex().c_str());
  const auto& files = group.getDownloadContext()->getFileEntries();
  // The torrent or "index-out" may give a selected file the path of an unselected one.
  std::unordered_set<std::string_view> selectedPaths;
  for (const auto& file : files) {
    if (file->isRequested()) {
      selectedPaths.insert(file->getPath());
    }
  }
  // Decided by path, not by entry: if a selected file has path x and two unselected ones have x
  // and y, only y is deleted. A file that cannot be removed is logged, and the loop goes on.
  for (const auto& file : files) {
    if (selectedPaths.contains(file->getPath())) {
      continue;
    }
    if (File(file->getPath()).remove()) {
      KV_LOG_INFO(_("File %s removed."), file->getPath().c_str());
    } else {
      KV_LOG_INFO(_("File %s could not be removed."), file->getPath().c_str());
    }
  }
}

// An exception in any step skips the steps after it; retireGroup() logs it and still retires the
// download.
void finishDownload(RequestGroup& group, RequestGroupMan& queue)
{
  group.applyLastModifiedTimeToLocalFiles();
  group.reportDownloadFinished();
  // A download can succeed and still need its control file. It then keeps the file, and no
  // signature is saved.
  if (group.needsControlFile()) {
    group.saveControlFile();
  } else {
    group.removeControlFile();
    saveSignature(group);
  }
  queueFollowUps(group, queue);
  // In-memory downloads are excluded because they have no files on disk to delete.
  if (group.getOption()->getAsBool(PREF_BT_REMOVE_UNSELECTED_FILE) && group.p2pInvolved() &&
      !group.isInMemoryDownload()) {
    removeUnselectedFiles(group);
  }
}

/// Leaves the files as a pause, a success or a failure has to leave them.
void settleFiles(RequestGroup& group, RequestGroupMan& queue)
{
  // Closed first, because the steps below may change the files' times or delete them.
  group.closeFile();
  // Tested before success, so a download that was asked to pause is not finished off, even if its
  // data is complete.
  if (group.isPauseRequested()) {
    // A restart is carried out as a pause followed by a new start, so it is not reported as
    // paused.
    if (!group.isRestartRequested()) {
      KV_LOG_NOTICE(_("Download GID#%s paused"), group.getGroupId()->toHex().c_str());
    }
    group.saveControlFile();
  } else if (group.downloadSucceeded()) {
    finishDownload(group, queue);
  } else {
    KV_LOG_NOTICE(_("Download GID#%s not complete: %s"), group.getGroupId()->toHex().c_str(),
                  group.getDownloadContext()->getBasePath().c_str());
    group.saveControlFile();
  }
}

void prepareToRunAgain(RequestGroup& group, DownloadEngine& engine)
{
  group.releaseRuntimeResource(engine);
  // The halt that ended the last run must not carry over into the next one.
  group.setForceHaltRequested(false);
  if (const auto pending = group.getPendingOption()) {
    // Cleared before the change is applied, so that options that fail to apply are logged once and
    // not tried again at the next pause.
    group.setPendingOption(nullptr);
    try {
      changeOption(group, *pending, engine);
    } catch (const RecoverableException& ex) {
      KV_LOG_ERROR_EX(ex, _("Exception caught"));
    }
  }
  // Dropping the pause lets takeNextStartable() pick the download again, and no pause event is
  // sent. Otherwise the pause stands, and in a session that keeps running the download waits until
  // it is lifted.
  if (group.isRestartRequested()) {
    group.setRestartRequested(false);
    group.setPauseRequested(false);
  } else {
    util::executeHookByOptName(group, engine.getOption(), PREF_ON_DOWNLOAD_PAUSE);
    Notifier::notifyDownloadEvent(EVENT_ON_DOWNLOAD_PAUSE, group);
  }
}

void announceEnd(const RequestGroup& group, error_code::Value code, const Option& option)
{
  const auto announce = [&](PrefPtr hook, DownloadEvent event) {
    // Where the specific hook is not set, the general stop hook runs instead. The event is
    // unaffected: a finished download without a completion hook runs the stop hook but still sends
    // the complete event.
    util::executeHookByOptName(group, option, option.blank(hook) ? PREF_ON_DOWNLOAD_STOP : hook);
    Notifier::notifyDownloadEvent(event, group);
  };
  switch (code) {
  case error_code::FINISHED:
    announce(PREF_ON_DOWNLOAD_COMPLETE, EVENT_ON_DOWNLOAD_COMPLETE);
    break;
  case error_code::IN_PROGRESS:
  case error_code::REMOVED:
    announce(PREF_ON_DOWNLOAD_STOP, EVENT_ON_DOWNLOAD_STOP);
    break;
  default:
    announce(PREF_ON_DOWNLOAD_ERROR, EVENT_ON_DOWNLOAD_ERROR);
  }
}

void count(DownloadStat& stat, error_code::Value code)
{
  // Finished and removed downloads count as neither in progress nor failed. Of several errors, the
  // last one counted leaves its code.
  if (code == error_code::IN_PROGRESS) {
    ++stat.inProgress;
  } else if (code != error_code::FINISHED && code != error_code::REMOVED) {
    ++stat.error;
    stat.lastErrorResult = code;
  }
}

} // namespace

void RequestGroupMan::removeStoppedGroup(DownloadEngine& engine)
{
  const size_t countBefore = requestGroups_.size();
  for (size_t index = 0; index < requestGroups_.size();) {
    if (requestGroups_[index]->getNumCommand() > 0) {
      ++index;
    } else {
      // The index stays put, because retiring takes the entry out and the next one moves into its
      // place. The size is read anew on each pass, since listeners may change the list meanwhile.
      retireGroup(requestGroups_[index], engine);
    }
  }
  if (requestGroups_.size() < countBefore) {
    KV_LOG_DEBUG("%lu RequestGroup(s) deleted.", countBefore - requestGroups_.size());
  }
}

// Takes its own reference: a listener may drop the last one that the lists hold.
// NOLINTNEXTLINE(performance-unnecessary-value-param)
void RequestGroupMan::retireGroup(std::shared_ptr<RequestGroup> group, DownloadEngine& engine)
{
  // Done before the runtime resources are released below.
  if (const auto& segmentMan = group->getSegmentMan()) {
    collectServerStats(*segmentMan, *this);
  }
  if (DownloadContext& context = *group->getDownloadContext();
      context.getDownloadStopTime().isZero()) {
    context.resetDownloadStopTime();
  }
  // A file error must not end the retirement here: the group would stay in the active list without
  // commands and be retired again on every pass.
  try {
    settleFiles(*group, *this);
  } catch (const RecoverableException& ex) {
    KV_LOG_ERROR_EX(ex, _("Exception caught"));
  }

  // A download that only seeds has already given up its slot, and taking it off twice would let
  // too many others start.
  if (!group->isSeedOnlyEnabled()) {
    decreaseNumActive();
  }
  // The move to the next list is complete before any hook or event below runs, so a listener never
  // finds the download in two lists or in none.
  requestGroups_.remove(group->getGID());
  if (group->isPauseRequested()) {
    group->setState(RequestGroup::STATE_WAITING);
    // Put at the front, so it comes before downloads that have not had their turn. The fill sets
    // numSkipped_ to 0 after this.
    reservedGroups_.push_front(group->getGID(), group);
    prepareToRunAgain(*group, engine);
  } else {
    // Created before the runtime resources are released, and stored before the end is announced,
    // so that a listener can look it up.
    const auto result = group->createDownloadResult();
    addDownloadResult(result);
    announceEnd(*group, result->result, engine.getOption());
    group->releaseRuntimeResource(engine);
    group->setRestartRequested(false);
    group->setPendingOption(nullptr);
  }
}

void RequestGroupMan::addDownloadResult(const std::shared_ptr<DownloadResult>& result)
{
  ++numStoppedTotal_;
  assert(!findDownloadResult(result->gid->getNumericId()));
  downloadResults_.push_back(result->gid->getNumericId(), result);
  // A loop, because the maximum may have been lowered since the last result: with 10 held and a
  // new maximum of 3, adding one drops 8. A maximum of 0 drops even the result just added.
  while (downloadResults_.size() > maxDownloadResult_) {
    auto oldest = downloadResults_.pop_front();
    if (oldest->belongsTo != 0 || oldest->result == error_code::FINISHED) {
      continue;
    }
    // Dropped results live on in these two members, from which getDownloadStat() starts its count.
    ++removedErrorResult_;
    removedLastErrorResult_ = oldest->result;
    // A removed download is kept for the session file only if its own options force saving.
    if (option_.getAsBool(PREF_KEEP_UNFINISHED_DOWNLOAD_RESULT) &&
        (oldest->result != error_code::REMOVED || oldest->option->getAsBool(PREF_FORCE_SAVE))) {
      unfinishedDownloadResults_.push_back(std::move(oldest));
    }
  }
}

std::shared_ptr<DownloadResult> RequestGroupMan::findDownloadResult(kv_gid_t gid) const
{
  return downloadResults_.get(gid);
}

bool RequestGroupMan::removeDownloadResult(kv_gid_t gid)
{
  return downloadResults_.remove(gid);
}

void RequestGroupMan::purgeDownloadResult()
{
  // Empties the list alone: the total of stopped downloads, the tally of dropped errors and the
  // unfinished results stay.
  downloadResults_.clear();
}

DownloadStat RequestGroupMan::getDownloadStat() const
{
  DownloadStat stat{.error = removedErrorResult_,
                    .waiting = saturatingCast<int>(reservedGroups_.size()),
                    .lastErrorResult = removedLastErrorResult_};
  for (const auto& result : downloadResults_) {
    if (result->belongsTo == 0) {
      count(stat, result->result);
    }
  }
  for (const auto& group : requestGroups_) {
    // Downloads that belong to another one are not counted on their own. One that has succeeded
    // but is still active, such as a seeding torrent, is skipped as well, while one that has
    // failed but is not yet retired counts as an error.
    if (group->getBelongsTo() == 0 && !group->downloadSucceeded()) {
      count(stat, group->hasFailed() ? group->getLastErrorCode() : error_code::IN_PROGRESS);
    }
  }
  return stat;
}

void RequestGroupMan::showDownloadResults(OutputFile& out, bool full) const
{
  // The rows only borrow the results, which the list keeps alive during the call.
  std::vector<const DownloadResult*> rows;
  for (const auto& result : downloadResults_) {
    if (result->belongsTo == 0) {
      rows.push_back(result.get());
    }
  }
  writeResultTable(out, rows, {.full = full, .color = option_.getAsBool(PREF_ENABLE_COLOR)});
}

} // namespace korvo
