// The C++ interface: adding and controlling downloads, and the session's options and state.

#include <algorithm>
#include <chrono>

#include "core/Exception.h"
#include "core/arithmetic.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/RequestGroupMan.h"
#include "engine/group/control.h"
#include "engine/input/ProtocolDetector.h"
#include "engine/input/download_helper.h"
#include "frame/api/Session.h"
#include "frame/api/host_options.h"
#include "korvo/korvo.h"
#include "options/Option.h"

namespace korvo {

namespace {

using Groups = RequestGroupMan::Groups;

/// The result of `call`, or -1 when the host's input made it throw.
template <typename Call>
int guarded(Call call)
{
  // Only RecoverableException turns into -1; an exception of another type passes through to the
  // caller.
  try {
    return call();
  } catch (const RecoverableException& e) {
    KV_LOG_INFO_EX(e, _("Exception caught"));
    return -1;
  }
}

/// A change to the queue is to show in the next turn, without a wait for events.
void refreshAtOnce(const Session& session)
{
  session.engine().setRefreshInterval(std::chrono::milliseconds(0));
}

// Works on a copy of the session's options, so the host's pairs override the session's values for
// this download alone. Pairs whose handlers lack the initial-option flag are skipped without an
// error.
Option optionsForNewDownload(const Session& session, const KeyVals& pairs)
{
  Option option = session.engine().getOption();
  apiGatherOption(option, pairs, &OptionHandler::getInitialOption);
  return option;
}

// A negative position appends to the waiting queue; zero or more is an insertion index, so 0 puts
// the groups at the front.
void enqueue(const Session& session, const Groups& groups, int position)
{
  if (position < 0) {
    session.queue().addReservedGroup(groups);
  } else {
    session.queue().insertReservedGroup(static_cast<size_t>(position), groups);
  }
  refreshAtOnce(session);
}

// Queues the first group and drops the rest, since the host gets a single GID back. With no groups
// it returns without touching `gid`, so a caller that must tell this case apart sets it to 0
// beforehand.
void enqueueFirst(const Session& session, const Groups& groups, int position, kv_gid_t* gid)
{
  if (groups.empty()) {
    return;
  }
  enqueue(session, {groups.front()}, position);
  if (gid != nullptr) {
    *gid = groups.front()->getGID();
  }
}

bool isActive(const RequestGroup& group)
{
  return group.getState() == RequestGroup::STATE_ACTIVE;
}

} // namespace

std::string gidToHex(kv_gid_t gid)
{
  return GroupId::toHex(gid);
}

// Text that does not parse as a GID gives 0, the value that isNull() recognises.
kv_gid_t hexToGid(const std::string& hex)
{
  return GroupId::toNumericId(hex).value_or(0);
}

bool isNull(kv_gid_t gid)
{
  return gid == 0;
}

// Returns 0 once the URIs have been processed, which is not quite the same as having queued a
// download: if no group came out and no URI has a stream protocol, the result is still 0 and `gid`
// is left as it was.
int addUri(Session* session, kv_gid_t* gid, const std::vector<std::string>& uris,
           const KeyVals& options, int position)
{
  return guarded([&] {
    Groups groups;
    createRequestGroupForUri(groups, optionsForNewDownload(*session, options), uris,
                             {.ignoreForceSequential = true, .ignoreLocalPath = true});
    if (groups.empty() && std::ranges::any_of(uris, ProtocolDetector::isStreamProtocol)) {
      // The URIs are usable, so an option was not, such as a GID that is taken. It has been logged.
      return -1;
    }
    enqueueFirst(*session, groups, position, gid);
    return 0;
  });
}

int addMetalink(Session* session, std::vector<kv_gid_t>* gids, const std::string& metalinkFile,
                const KeyVals& options, int position)
{
  return guarded([&] {
    Option option = optionsForNewDownload(*session, options);
    // The file travels as an option, because createRequestGroupForMetalink() is given nothing but
    // the options.
    option.put(PREF_METALINK_FILE, metalinkFile);
    Groups groups;
    createRequestGroupForMetalink(groups, option);
    enqueue(*session, groups, position);
    // One file can yield several downloads, all of them queued. Their GIDs are appended, so
    // whatever the vector held before stays in front.
    if (gids != nullptr) {
      for (const auto& group : groups) {
        gids->push_back(group->getGID());
      }
    }
    return 0;
  });
}

int addTorrent(Session* session, kv_gid_t* gid, const std::string& torrentFile,
               const std::vector<std::string>& webSeedUris, const KeyVals& options, int position)
{
  return guarded([&] {
    Option option = optionsForNewDownload(*session, options);
    option.put(PREF_TORRENT_FILE, torrentFile);
    Groups groups;
    createRequestGroupForBitTorrent(groups, option, webSeedUris, torrentFile);
    enqueueFirst(*session, groups, position, gid);
    return 0;
  });
}

int addTorrent(Session* session, kv_gid_t* gid, const std::string& torrentFile,
               const KeyVals& options, int position)
{
  return addTorrent(session, gid, torrentFile, {}, options, position);
}

// An active download is only asked to halt here, and stays in the engine until later turns have
// wound it down. One that is not active leaves the queue within this call. An unknown GID gives
// -1.
int removeDownload(Session* session, kv_gid_t gid, bool force)
{
  const auto group = session->queue().findGroup(gid);
  if (!group) {
    return -1;
  }
  if (!isActive(*group)) {
    // A waiting download whose dependency is still open is refused and stays queued.
    if (!group->isDependencyResolved()) {
      return -1;
    }
    session->queue().removeReservedGroup(gid);
    // It may have been the session's last download.
    session->queue().requestQueueCheck();
  } else if (force) {
    group->setForceHaltRequested(true, RequestGroup::HALT_REASON_REMOVE);
  } else {
    group->setHaltRequested(true, RequestGroup::HALT_REASON_REMOVE);
  }
  refreshAtOnce(*session);
  return 0;
}

int pauseDownload(Session* session, kv_gid_t gid, bool force)
{
  const auto group = session->queue().findGroup(gid);
  // An unknown GID and a refusal by pauseRequestGroup() both give -1, so the host cannot tell them
  // apart.
  if (!group || !pauseRequestGroup(*group, !isActive(*group), force)) {
    return -1;
  }
  refreshAtOnce(*session);
  return 0;
}

int unpauseDownload(Session* session, kv_gid_t gid)
{
  const auto group = session->queue().findGroup(gid);
  // An active download is refused even if a pause has been requested of it; it has to leave the
  // active state before it can be resumed.
  if (!group || isActive(*group) || !group->isPauseRequested()) {
    return -1;
  }
  group->setPauseRequested(false);
  // Clearing the flag starts nothing by itself. The queue check makes the engine look at the
  // waiting downloads again, and the zero refresh interval makes that happen soon.
  session->queue().requestQueueCheck();
  refreshAtOnce(*session);
  return 0;
}

// Passes on the queue's own answer, narrowed to int. A throw, as opposed to a position, shows as
// -1.
int changePosition(Session* session, kv_gid_t gid, int pos, OffsetMode how)
{
  return guarded([&] {
    return saturatingCast<int>(session->queue().changeReservedGroupPosition(gid, pos, how));
  });
}

int changeOption(Session* session, kv_gid_t gid, const KeyVals& options)
{
  const auto group = session->queue().findGroup(gid);
  if (!group) {
    return -1;
  }
  return guarded([&] {
    // Starts empty rather than from the group's options, so changeOption() sees just what the host
    // asked to change.
    Option changes;
    // The state picks the filter: an active download accepts the options flagged as changeable
    // while running, a waiting one those flagged for reserved downloads. Pairs outside the chosen
    // set are skipped and the call still returns 0.
    apiGatherOption(changes, options,
                    isActive(*group) ? &OptionHandler::getChangeOption
                                     : &OptionHandler::getChangeOptionForReserved);
    changeOption(*group, changes, session->engine());
    return 0;
  });
}

// Returns a reference that may point into the session's options, so a caller copies the text if it
// has to outlast a change or the session.
const std::string& getGlobalOption(Session* session, const std::string& name)
{
  return apiGetOption(session->engine().getOption(), name);
}

KeyVals getGlobalOptions(Session* session)
{
  return apiListOptions(session->engine().getOption());
}

int changeGlobalOption(Session* session, const KeyVals& options)
{
  return guarded([&] {
    Option changes;
    apiGatherOption(changes, options, &OptionHandler::getChangeGlobalOption);
    changeGlobalOption(changes, session->engine());
    return 0;
  });
}

// The queue's figures are wider than the int fields of the result and are clamped instead of
// wrapped: with a 32-bit int, 3000000000 bytes per second shows as 2147483647.
GlobalStat getGlobalStat(Session* session)
{
  RequestGroupMan& queue = session->queue();
  const TransferStat stat = queue.calculateStat();
  return {
      .downloadSpeed = saturatingCast<int>(stat.downloadSpeed),
      .uploadSpeed = saturatingCast<int>(stat.uploadSpeed),
      .numActive = saturatingCast<int>(queue.getRequestGroups().size()),
      .numWaiting = saturatingCast<int>(queue.getReservedGroups().size()),
      .numStopped = saturatingCast<int>(queue.getDownloadResults().size()),
  };
}

std::vector<kv_gid_t> getActiveDownload(Session* session)
{
  std::vector<kv_gid_t> gids;
  for (const auto& group : session->queue().getRequestGroups()) {
    gids.push_back(group->getGID());
  }
  return gids;
}

} // namespace korvo
