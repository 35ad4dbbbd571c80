/*
 * Carries out requests to pause downloads and to change their options or the global ones. Option
 * changes are merged into the stored options first, and then the settings present in the request
 * are pushed to the objects that use them. Options that need a restart are kept as pending while
 * the download is paused with its restart flag set. The pause, halt and restart flags of the group
 * are the shared state through which these requests reach the engine, so the order in which they
 * are set matters.
 */
#include "engine/group/control.h"

#include "core/Exception.h"
#include "core/arithmetic.h"
#include "core/io/paths.h"
#include "core/log/LogFactory.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/RequestGroupMan.h"
#include "engine/group/group_options.h"
#include "engine/loop/DownloadEngine.h"
#include "options/Option.h"
#include "storage/disk/OpenedFileCounter.h"
#include "storage/model/DownloadContext.h"

namespace korvo {

namespace {

/// Throws what applying `option` would throw. A magnet link has no files yet to hold it against.
void checkFits(const RequestGroup& group, const Option& option)
{
  if (!group.hasTorrentMetadata()) {
    return;
  }
  const size_t numFiles = group.getDownloadContext()->getFileEntries().size();
  // Indexes count from 1. With 3 files, 1 to 3 pass, while 0 and 4 throw.
  for (const auto& [index, path] : util::createIndexPaths(option.get(PREF_INDEX_OUT))) {
    if (index == 0 || index > numFiles) {
      throw DlAbortEx(fmt("No such file with index=%u", saturatingCast<unsigned>(index)));
    }
  }
}

/// For a download that is not a torrent, after "dir" or "out" has changed.
void relocateFiles(const RequestGroup& group)
{
  const std::string& dir = group.getOption()->get(PREF_DIR);
  const std::string& out = group.getOption()->get(PREF_OUT);
  for (const auto& file : group.getDownloadContext()->getFileEntries()) {
    // "out" names the file unless the download came from metadata; then the file's own suffix path
    // is put under the new directory.
    if (!group.getMetadataInfo() && !out.empty()) {
      file->setPath(util::applyDir(dir, out));
      file->setSuffixPath({});
    } else {
      const std::string& name = file->getSuffixPath();
      // A file without a known name gets an empty path, not the bare directory.
      file->setPath(name.empty() ? std::string() : util::applyDir(dir, name));
    }
  }
}

void reopenLog(const std::string& filename)
{
  LogFactory::setLogFile(filename);
  try {
    LogFactory::reconfigure();
  } catch (const RecoverableException& ex) {
    // A log file that cannot be opened is not fatal: changeGlobalOption() goes on with the options
    // that are left.
    KV_LOG_DEBUG_EX(ex, _("Exception caught"));
  }
}

} // namespace

bool pauseRequestGroup(RequestGroup& group, bool reserved, bool forcePause)
{
  // A waiting download has nothing to halt, so the flag is enough and forcePause makes no
  // difference.
  if (reserved) {
    if (group.isPauseRequested()) {
      return false;
    }
    group.setPauseRequested(true);
    return true;
  }

  const bool running = !group.isHaltRequested() && !group.isPauseRequested();
  const bool pausing = group.isHaltRequested() && group.isPauseRequested();
  // Stopped by changeOptionOfActive() in order to start again. A pause is accepted here, because
  // it turns the restart into a lasting pause.
  const bool restarting = pausing && group.isRestartRequested();
  // A plain pause that is under way can be raised to a forced one, but not asked for twice. A
  // download halting without a pause is being stopped for good and matches none of the three
  // states.
  if (group.isForceHaltRequested() || !(running || restarting || (pausing && forcePause))) {
    return false;
  }
  if (forcePause) {
    group.setForceHaltRequested(true, RequestGroup::HALT_REASON_NONE);
  } else {
    group.setHaltRequested(true, RequestGroup::HALT_REASON_NONE);
  }
  group.setPauseRequested(true);
  // Callers that want a restart have to set the flag after this function returns.
  group.setRestartRequested(false);
  return true;
}

void changeOption(RequestGroup& group, const Option& option, DownloadEngine& /*engine*/)
{
  // Has to come before the merge, so that a request that does not fit leaves the options as they
  // were.
  checkFits(group, option);
  Option& merged = *group.getOption();
  merged.merge(option);

  DownloadContext& context = *group.getDownloadContext();
  // The request decides what is applied, but the values come from the merged options. A request
  // with just "dir" thus still works with an "out" given earlier.
  if (option.definedLocal(PREF_CHECKSUM)) {
    applyChecksum(context, merged);
  }
  if (option.definedLocal(PREF_SELECT_FILE)) {
    applyFileSelection(context, merged);
  }
  if (option.definedLocal(PREF_SPLIT)) {
    group.setNumConcurrentCommand(merged.getAsInt(PREF_SPLIT));
  }
  if (option.definedLocal(PREF_MAX_CONNECTION_PER_SERVER)) {
    for (const auto& file : context.getFileEntries()) {
      file->setMaxConnectionPerServer(merged.getAsInt(PREF_MAX_CONNECTION_PER_SERVER));
    }
  }
  if ((option.definedLocal(PREF_DIR) || option.definedLocal(PREF_OUT)) && !group.p2pInvolved()) {
    relocateFiles(group);
  }
  // Torrent paths depend on both options, so a change of either one recomputes them. A magnet link
  // without metadata is left out, as it has no files yet.
  if ((option.definedLocal(PREF_DIR) || option.definedLocal(PREF_INDEX_OUT)) &&
      group.hasTorrentMetadata()) {
    applyIndexOut(context, merged);
  }
  if (option.definedLocal(PREF_MAX_DOWNLOAD_LIMIT)) {
    group.setMaxDownloadSpeedLimit(merged.getAsLLInt(PREF_MAX_DOWNLOAD_LIMIT));
  }
  if (option.definedLocal(PREF_MAX_UPLOAD_LIMIT)) {
    group.setMaxUploadSpeedLimit(merged.getAsLLInt(PREF_MAX_UPLOAD_LIMIT));
  }
  if (option.definedLocal(PREF_BT_MAX_PEERS)) {
    group.setMaxPeers(merged.getAsInt(PREF_BT_MAX_PEERS));
  }
}

void changeOptionOfActive(RequestGroup& group, const Option& option, const Option& pending,
                          DownloadEngine& engine)
{
  // Checked before anything is applied: a pending option that does not fit must not leave the live
  // ones changed. changeOption() checks the live ones itself.
  checkFits(group, pending);
  changeOption(group, option, engine);
  if (pending.emptyLocal()) {
    return;
  }
  if (!group.getPendingOption()) {
    group.setPendingOption(std::make_shared<Option>());
  }
  // Adds to what earlier requests left there, so several changes before the restart are combined.
  group.getPendingOption()->merge(pending);
  // If a restart is already due, it will serve these options too. If the download is pausing or
  // stopping for another reason, they stay pending and no restart is forced.
  if (!group.isRestartRequested() && pauseRequestGroup(group, false, false)) {
    // Must follow pauseRequestGroup(), which clears this flag.
    group.setRestartRequested(true);
    engine.setRefreshInterval(std::chrono::milliseconds(0));
  }
}

void changeGlobalOption(const Option& option, DownloadEngine& engine)
{
  engine.getOption().merge(option);

  RequestGroupMan& queue = engine.getRequestGroupMan();
  if (option.definedLocal(PREF_MAX_OVERALL_DOWNLOAD_LIMIT)) {
    queue.setMaxOverallDownloadSpeedLimit(option.getAsLLInt(PREF_MAX_OVERALL_DOWNLOAD_LIMIT));
  }
  if (option.definedLocal(PREF_MAX_OVERALL_UPLOAD_LIMIT)) {
    queue.setMaxOverallUploadSpeedLimit(option.getAsLLInt(PREF_MAX_OVERALL_UPLOAD_LIMIT));
  }
  if (option.definedLocal(PREF_MAX_CONCURRENT_DOWNLOADS)) {
    queue.setMaxConcurrentDownloads(option.getAsInt(PREF_MAX_CONCURRENT_DOWNLOADS));
    // A higher limit may let waiting downloads start, so the queue has to be looked at again.
    queue.requestQueueCheck();
  }
  if (option.definedLocal(PREF_OPTIMIZE_CONCURRENT_DOWNLOADS)) {
    queue.setupOptimizeConcurrentDownloads();
    queue.requestQueueCheck();
  }
  if (option.definedLocal(PREF_MAX_DOWNLOAD_RESULT)) {
    queue.setMaxDownloadResult(saturatingCast<size_t>(option.getAsLLInt(PREF_MAX_DOWNLOAD_RESULT)));
  }
  if (option.definedLocal(PREF_LOG_LEVEL)) {
    LogFactory::setLogLevel(option.get(PREF_LOG_LEVEL));
  }
  if (option.definedLocal(PREF_LOG)) {
    reopenLog(option.get(PREF_LOG));
  }
  if (option.definedLocal(PREF_BT_MAX_OPEN_FILES)) {
    queue.getOpenedFileCounter()->setMaxOpenFiles(
        saturatingCast<size_t>(option.getAsInt(PREF_BT_MAX_OPEN_FILES)));
  }
}

} // namespace korvo
