/*
 * Moves downloads from the waiting queue to the active list, up to a concurrency limit, and holds
 * what they share, such as server statistics and overall speed limits.
 * fillRequestGroupFromReserver() first retires what has stopped, then keeps taking the first
 * waiting download that is able to start; when the queue has none, it reads on in the deferred
 * input. Hooks and listeners run inside that loop and may change the queue, so the scan position
 * is kept in numSkipped_, which the functions that rearrange the queue lower as needed. The limit
 * is either the configured number or one worked out from the measured speed.
 */
#include "engine/group/RequestGroupMan.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <limits>
#include <tuple>
#include <utility>

#include "core/Exception.h"
#include "core/arithmetic.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "core/text/numbers.h"
#include "core/uri/uri_split.h"
#include "engine/group/AdaptiveURISelector.h"
#include "engine/group/RequestGroup.h"
#include "engine/input/download_helper.h"
#include "engine/loop/DownloadEngine.h"
#include "engine/report/Notifier.h"
#include "engine/report/hooks.h"
#include "options/Option.h"
#include "storage/disk/OpenedFileCounter.h"
#include "storage/disk/WrDiskCache.h"
#include "storage/model/DownloadContext.h"
#include "storage/uri/FeedbackURISelector.h"
#include "storage/uri/InorderURISelector.h"
#include "storage/uri/Request.h"
#include "storage/uri/ServerStat.h"
#include "storage/uri/ServerStatMan.h"

namespace korvo {

namespace {

/// How long the optimiser holds on to a reference speed that is no longer reached.
constexpr std::chrono::seconds OPTIMIZATION_PERIOD{5};

/// Any real number as a count of downloads from 1 to `max`.
int toConcurrency(double count, int max)
{
  // NaN fails the comparison and so gives 1, as do negative values. The cap is applied to the
  // double, before the cast, because casting a number beyond the range of int is undefined. The
  // cast drops the fraction: 5.9 becomes 5.
  return count >= 1 ? static_cast<int>(std::min<double>(count, max)) : 1;
}

} // namespace

// With RPC enabled, keepRunning_ starts out true, so downloadFinished() stays false even when both
// lists are empty.
RequestGroupMan::RequestGroupMan(const Groups& groups, int maxConcurrentDownloads,
                                 const Option& option)
    : option_(option), openedFileCounter_(std::make_shared<OpenedFileCounter>(
                           saturatingCast<size_t>(option.getAsInt(PREF_BT_MAX_OPEN_FILES)))),
      serverStatMan_(std::make_shared<ServerStatMan>()),
      maxConcurrentDownloads_(maxConcurrentDownloads),
      maxOverallDownloadSpeedLimit_(option.getAsLLInt(PREF_MAX_OVERALL_DOWNLOAD_LIMIT)),
      maxOverallUploadSpeedLimit_(option.getAsLLInt(PREF_MAX_OVERALL_UPLOAD_LIMIT)),
      keepRunning_(option.getAsBool(PREF_ENABLE_RPC)),
      maxDownloadResult_(saturatingCast<size_t>(option.getAsLLInt(PREF_MAX_DOWNLOAD_RESULT)))
{
  setupOptimizeConcurrentDownloads();
  addReservedGroup(groups);
}

// Defined here because the header only forward-declares WrDiskCache, and destroying a unique_ptr
// needs the complete type.
RequestGroupMan::~RequestGroupMan() = default;

void RequestGroupMan::initWrDiskCache()
{
  // May be called once only: a second cache would destroy the first while the storage of existing
  // downloads could still be using it. A limit of 0 or less leaves the pointer null.
  assert(!wrDiskCache_);
  if (const int64_t limit = option_.getAsLLInt(PREF_DISK_CACHE); limit > 0) {
    wrDiskCache_ = std::make_unique<WrDiskCache>(saturatingCast<size_t>(limit));
  }
}

// ---- The waiting queue

void RequestGroupMan::addReservedGroup(const std::shared_ptr<RequestGroup>& group)
{
  addReservedGroup(Groups{group});
}

void RequestGroupMan::addReservedGroup(const Groups& groups)
{
  insertReservedGroup(reservedGroups_.size(), groups);
}

void RequestGroupMan::insertReservedGroup(size_t position,
                                          const std::shared_ptr<RequestGroup>& group)
{
  insertReservedGroup(position, Groups{group});
}

void RequestGroupMan::insertReservedGroup(size_t position, const Groups& groups)
{
  requestQueueCheck();
  position = std::min(position, reservedGroups_.size());
  reservedGroups_.insertRange(position, groups, [](const auto& group) { return group->getGID(); });
  // The new groups have not been looked at, so a running scan must go back to them if they land in
  // the part already passed. With numSkipped_ at 3, inserting at 1 lowers it to 1, while inserting
  // at 5 leaves it at 3, as the scan has yet to get there.
  numSkipped_ = std::min(numSkipped_, position);
}

bool RequestGroupMan::removeReservedGroup(kv_gid_t gid)
{
  // Removing a download from the skipped part moves the others down by one, and the old count
  // would then pass over one that was never examined. Scanning again from 0 costs no more than a
  // repeated look.
  numSkipped_ = 0;
  return reservedGroups_.remove(gid);
}

size_t RequestGroupMan::changeReservedGroupPosition(kv_gid_t gid, int64_t position, OffsetMode how)
{
  const int64_t index = reservedGroups_.move(gid, position, how);
  if (index < 0) {
    throw DlAbortEx(fmt("GID#%s not found in the waiting queue.", GroupId::toHex(gid).c_str()));
  }
  // Reached only if the move took place. It may have put an unexamined download into the part
  // already skipped.
  numSkipped_ = 0;
  return static_cast<size_t>(index);
}

void RequestGroupMan::setUriListParser(std::shared_ptr<UriListParser> parser)
{
  // Nothing is read yet; readDeferredInput() does that when a fill runs out of candidates. A null
  // parser means that there is no further input.
  uriListParser_ = std::move(parser);
}

// ---- The active list

void RequestGroupMan::addRequestGroup(const std::shared_ptr<RequestGroup>& group)
{
  // Counted apart from the length of the list, because a download that gives up its slot through
  // decreaseNumActive() stays in the list.
  ++numActive_;
  requestGroups_.push_back(group->getGID(), group);
}

void RequestGroupMan::decreaseNumActive() noexcept
{
  // The counter is unsigned: going below 0 would wrap it to a huge number, and no fill would find
  // a free slot again.
  assert(numActive_ > 0);
  --numActive_;
}

std::shared_ptr<RequestGroup> RequestGroupMan::findGroup(kv_gid_t gid) const
{
  auto group = requestGroups_.get(gid);
  return group ? group : reservedGroups_.get(gid);
}

bool RequestGroupMan::isSameFileBeingDownloaded(const RequestGroup& group) const
{
  if (!group.isPreLocalFileCheckEnabled()) {
    return false;
  }
  const auto paths = getPathsInUse(group);
  // Paths are compared as exact text.
  return std::ranges::any_of(group.getDownloadContext()->getFileEntries(),
                             [&](const auto& file) { return paths.contains(file->getPath()); });
}

std::unordered_set<std::string_view>
RequestGroupMan::getPathsInUse(const RequestGroup& except) const
{
  std::unordered_set<std::string_view> paths;
  for (const auto& group : requestGroups_) {
    // The group may itself be active, and its own files must not count as a conflict. It is
    // recognised by its address.
    if (group.get() != &except) {
      for (const auto& file : group->getDownloadContext()->getFileEntries()) {
        paths.insert(file->getPath());
      }
    }
  }
  return paths;
}

std::vector<std::pair<size_t, std::string>> RequestGroupMan::getUsedHosts() const
{
  // The host is a view into the URI of a request, so a tally must not outlive this call. Slowness
  // is the negated speed, which lets one ascending sort put faster hosts first.
  struct Tally {
    size_t count;
    int slowness;
    std::string_view host;
  };
  std::vector<Tally> tallies;
  for (const auto& group : requestGroups_) {
    // Only the first file entry of each download is looked at.
    const FileEntry& file = *group->getDownloadContext()->getFirstFileEntry();
    for (const auto& request : file.getInFlightRequests()) {
      const std::string& text = request->getUri();
      const auto parts = uri_split(text);
      if (!parts) {
        continue;
      }
      const auto host = uri::getFieldString(*parts, URI_FIELD_HOST, text);
      if (const auto known = std::ranges::find(tallies, host, &Tally::host);
          known != tallies.end()) {
        ++known->count;
        continue;
      }
      // The scheme of the first request seen for a host decides which statistics are used. A host
      // that has none, or whose status is not OK, gets 0 and so sorts behind those with a known
      // speed.
      const auto stat =
          serverStatMan_->find(host, uri::getFieldString(*parts, URI_FIELD_SCHEME, text));
      tallies.push_back({1, stat && stat->isOK() ? -stat->getDownloadSpeed() : 0, host});
    }
  }
  // For example, host a with 1 request at 500 B/s, b with 1 at 200 and c with 2 give (1, -500),
  // (1, -200) and (2, ...), hence the order a, b, c. The name breaks ties, so that the order is
  // repeatable.
  std::ranges::sort(tallies, {},
                    [](const Tally& t) { return std::tie(t.count, t.slowness, t.host); });

  std::vector<std::pair<size_t, std::string>> hosts;
  hosts.reserve(tallies.size());
  for (const Tally& tally : tallies) {
    hosts.emplace_back(tally.count, tally.host);
  }
  return hosts;
}

void RequestGroupMan::halt()
{
  // This only raises the request. A download stays in the list until removeStoppedGroup() finds it
  // without commands.
  for (const auto& group : requestGroups_) {
    group->setHaltRequested(true, RequestGroup::HALT_REASON_SHUTDOWN);
  }
}

void RequestGroupMan::forceHalt()
{
  for (const auto& group : requestGroups_) {
    group->setForceHaltRequested(true, RequestGroup::HALT_REASON_SHUTDOWN);
  }
}

void RequestGroupMan::closeFile()
{
  for (const auto& group : requestGroups_) {
    group->closeFile();
  }
}

void RequestGroupMan::save()
{
  for (const auto& group : requestGroups_) {
    // Caught for each group, so that one control file that cannot be written does not keep the
    // rest from being saved.
    try {
      if (group->needsControlFile()) {
        group->saveControlFile();
      } else {
        group->removeControlFile();
      }
    } catch (const RecoverableException& ex) {
      KV_LOG_ERROR_EX(ex, _("Exception caught"));
    }
  }
}

// ---- Starting

void RequestGroupMan::fillRequestGroupFromReserver(DownloadEngine& engine)
{
  // Must come first: it frees slots, and it puts paused or restarting downloads back into the
  // queue that is scanned below.
  removeStoppedGroup(engine);

  const auto limit =
      saturatingCast<size_t>(optimizeConcurrentDownloadsEnabled_ ? optimizeConcurrentDownloads()
                                                                 : maxConcurrentDownloads_);
  // The limit may have dropped below the number already active. With a limit of 3 and 5 active
  // this is 3 - 3 = 0, where a plain 3 - 5 would wrap around.
  const size_t numFree = limit - std::min(limit, numActive_);
  int numStarted = 0;
  // Downloads skipped by an earlier fill may have been unpaused, or had their dependency resolved,
  // since then.
  numSkipped_ = 0;
  // A listener of the start event may shut the session down.
  while (std::cmp_less(numStarted, numFree) && !engine.isHaltRequested()) {
    const auto group = takeNextStartable();
    if (!group) {
      break;
    }
    // A failed start uses up none of the free slots counted above, so the loop goes on to the next
    // download. The hook and the event follow in either case.
    if (startGroup(group, engine)) {
      ++numStarted;
    }
    util::executeHookByOptName(*group, engine.getOption(), PREF_ON_DOWNLOAD_START);
    Notifier::notifyDownloadEvent(EVENT_ON_DOWNLOAD_START, *group);
  }
  if (numStarted > 0) {
    engine.setNoWait(true);
    engine.setRefreshInterval(std::chrono::milliseconds(0));
    KV_LOG_DEBUG("%d RequestGroup(s) added.", numStarted);
  }
}

std::shared_ptr<RequestGroup> RequestGroupMan::takeNextStartable()
{
  // New input is read only once every waiting download has been passed over. It is appended, so
  // numSkipped_ then points at the first new entry.
  for (; numSkipped_ < reservedGroups_.size() || readDeferredInput(); ++numSkipped_) {
    RequestGroup& candidate = *reservedGroups_[numSkipped_];
    if (!(keepRunning_ && candidate.isPauseRequested()) && candidate.isDependencyResolved()) {
      // Copied before the erase, which drops the queue's own reference. numSkipped_ stays as it
      // is, since the next download moves into the gap: with a paused P, then D and E, taking D at
      // index 1 leaves E at index 1.
      auto group = reservedGroups_[numSkipped_];
      reservedGroups_.erase(reservedGroups_.begin() + static_cast<ptrdiff_t>(numSkipped_));
      return group;
    }
  }
  return nullptr;
}

bool RequestGroupMan::readDeferredInput()
{
  Groups groups;
  // An entry may yield no group or fail to parse; either way the next one is tried. The loop ends
  // with the first entry that gives a group, or at the end of the input, where the parser is
  // dropped.
  while (uriListParser_ && groups.empty()) {
    try {
      if (!createRequestGroupFromUriListParser(groups, option_, *uriListParser_)) {
        uriListParser_.reset();
      }
    } catch (const RecoverableException& ex) {
      KV_LOG_ERROR_EX(ex, _("Exception caught"));
    }
  }
  for (const auto& group : groups) {
    // Added directly, without asking for a queue check, because the fill that called this goes on
    // to examine them.
    reservedGroups_.push_back(group->getGID(), group);
  }
  return !groups.empty();
}

bool RequestGroupMan::startGroup(const std::shared_ptr<RequestGroup>& group, DownloadEngine& engine)
{
  // Only a session that keeps running honours a pause. Left standing in any other, the request
  // would send the download back to the queue whenever it ends.
  group->setPauseRequested(false);
  group->dropPieceStorage();
  configureRequestGroup(*group);
  group->setRequestGroupMan(this);
  group->setState(RequestGroup::STATE_ACTIVE);
  // Listed before its commands are created, so that a start that fails is retired by
  // removeStoppedGroup() like any other stopped download, with a result and an end event.
  addRequestGroup(group);

  RequestGroup::Commands commands;
  try {
    group->createInitialCommand(commands, engine);
  } catch (const RecoverableException& ex) {
    KV_LOG_ERROR_EX(ex, _("Exception caught"));
    KV_LOG_DEBUG("Deleting temporal commands.");
    // Also where nothing is missing, as with an empty selection: it must not be finished off.
    group->fail(ex);
    requestQueueCheck();
    return false;
  }
  // Without commands there is nothing to wait for, so a further fill is requested to retire the
  // group.
  if (commands.empty()) {
    requestQueueCheck();
  }
  engine.addCommand(std::move(commands));
  return true;
}

// An unknown name leaves the group's selector as it was. The feedback and adaptive selectors share
// the session's server statistics, so what one download learns can guide another.
void RequestGroupMan::configureRequestGroup(RequestGroup& group) const
{
  const std::string& name = group.getOption()->get(PREF_URI_SELECTOR);
  if (name == V_FEEDBACK) {
    group.setURISelector(std::make_unique<FeedbackURISelector>(serverStatMan_));
  } else if (name == V_INORDER) {
    group.setURISelector(std::make_unique<InorderURISelector>());
  } else if (name == V_ADAPTIVE) {
    group.setURISelector(std::make_unique<AdaptiveURISelector>(serverStatMan_, group));
  }
}

// ---- The concurrency limit

bool RequestGroupMan::setupOptimizeConcurrentDownloads()
{
  optimizeConcurrentDownloadsEnabled_ = option_.getAsBool(PREF_OPTIMIZE_CONCURRENT_DOWNLOADS);
  // Both coefficients are read under the test for the first one. If it is not defined, they keep
  // their present values, which start at 5 and 25.
  if (optimizeConcurrentDownloadsEnabled_ &&
      option_.defined(PREF_OPTIMIZE_CONCURRENT_DOWNLOADS_COEFFA)) {
    optimizeConcurrentDownloadsCoeffA_ =
        option_.getAsDouble(PREF_OPTIMIZE_CONCURRENT_DOWNLOADS_COEFFA);
    optimizeConcurrentDownloadsCoeffB_ =
        option_.getAsDouble(PREF_OPTIMIZE_CONCURRENT_DOWNLOADS_COEFFB);
  }
  return optimizeConcurrentDownloadsEnabled_;
}

// The reference rises at once but falls slowly, so that a short dip does not cut the number of
// downloads. Take a reference of 1000 and a speed of 600 after the period has passed: if the
// newest speed is 500, then 600 >= 550 and the reference becomes (1000 + 600) / 2 = 800; if it is
// 590, then 600 < 649 and it stays at 1000.
void RequestGroupMan::noteReferenceSpeed(int64_t speed)
{
  if (speed >= optimizationSpeed_) {
    optimizationSpeed_ = speed;
    optimizationSpeedTimer_ = global::wallclock();
  } else if (optimizationSpeedTimer_.elapsed() >= OPTIMIZATION_PERIOD) {
    optimizationSpeedTimer_ = global::wallclock();
    // The reference comes down only while the speed is still falling.
    const int64_t newest = netStat_.calculateNewestDownloadSpeed(OPTIMIZATION_PERIOD);
    if (static_cast<double>(speed) >= 1.1 * static_cast<double>(newest)) {
      optimizationSpeed_ = saturatingAdd(optimizationSpeed_, speed) / 2;
    }
  }
}

int RequestGroupMan::optimizeConcurrentDownloads()
{
  const int64_t speed = netStat_.calculateDownloadSpeed();
  noteReferenceSpeed(speed);
  // Without a measured speed there is no logarithm to take, so the first coefficient alone
  // decides: 5 by default.
  if (optimizationSpeed_ <= 0) {
    return toConcurrency(optimizeConcurrentDownloadsCoeffA_, std::numeric_limits<int>::max());
  }
  if (maxOverallDownloadSpeedLimit_ > 0) {
    optimizationSpeed_ = std::min(optimizationSpeed_, maxOverallDownloadSpeedLimit_);
  }
  // With the default coefficients, 12,500,000 B/s is 100 Mbit/s, so the formula gives 5 + 25 * 2 =
  // 55, which is then capped at the configured maximum. 12,500 B/s is 0.1 Mbit/s and gives 5 - 25
  // = -20, which is raised to 1.
  const double megabits = static_cast<double>(optimizationSpeed_) * 8 / 1e6;
  const int limit =
      toConcurrency(std::ceil(optimizeConcurrentDownloadsCoeffA_ +
                              optimizeConcurrentDownloadsCoeffB_ * std::log10(megabits)),
                    maxConcurrentDownloads_);
  KV_LOG_DEBUG("Max concurrent downloads optimized at %d (%lu currently active) [optimization "
               "speed %sB/s, current speed %sB/s]",
               limit, numActive_, util::abbrevSize(optimizationSpeed_).c_str(),
               util::abbrevSize(speed).c_str());
  return limit;
}

// ---- Overall speed

TransferStat RequestGroupMan::calculateStat()
{
  return netStat_.toTransferStat();
}

bool RequestGroupMan::doesOverallDownloadSpeedExceed()
{
  // A speed exactly at the limit does not exceed it.
  return maxOverallDownloadSpeedLimit_ > 0 &&
         netStat_.calculateDownloadSpeed() > maxOverallDownloadSpeedLimit_;
}

bool RequestGroupMan::doesOverallUploadSpeedExceed()
{
  return maxOverallUploadSpeedLimit_ > 0 &&
         netStat_.calculateUploadSpeed() > maxOverallUploadSpeedLimit_;
}

// ---- Server statistics

std::shared_ptr<ServerStat> RequestGroupMan::findServerStat(const std::string& host,
                                                            const std::string& protocol) const
{
  return serverStatMan_->find(host, protocol);
}

std::shared_ptr<ServerStat> RequestGroupMan::getOrCreateServerStat(const std::string& host,
                                                                   const std::string& protocol)
{
  auto stat = findServerStat(host, protocol);
  if (!stat) {
    stat = std::make_shared<ServerStat>(host, protocol);
    // Registered before it is returned, so that later lookups of the same host and protocol find
    // it.
    addServerStat(stat);
  }
  return stat;
}

bool RequestGroupMan::addServerStat(const std::shared_ptr<ServerStat>& stat)
{
  return serverStatMan_->add(stat);
}

bool RequestGroupMan::loadServerStat(const std::string& filename)
{
  return serverStatMan_->load(filename);
}

bool RequestGroupMan::saveServerStat(const std::string& filename) const
{
  return serverStatMan_->save(filename);
}

void RequestGroupMan::removeStaleServerStat(std::chrono::seconds timeout)
{
  serverStatMan_->removeStaleServerStat(timeout);
}

} // namespace korvo
