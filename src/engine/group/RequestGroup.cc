/*
 * Holds the state of one download and answers for its progress, limits and outcome. Progress comes
 * from the piece storage and speeds from the context's statistics, so most answers change without
 * a call to this class. Commands count themselves in and out, and the last one to leave triggers a
 * queue check or the idle callback. The outcome is worked out on demand from the failure flag, the
 * halt reason and the last error. Handlers chosen at construction run before the download and
 * after it.
 */
#include "engine/group/RequestGroup.h"

#include <algorithm>
#include <cassert>

#include "core/Exception.h"
#include "core/arithmetic.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "engine/group/Dependency.h"
#include "engine/group/RequestGroupMan.h"
#include "engine/group/download_handlers.h"
#include "engine/group/file_progress.h"
#include "options/Option.h"
#include "storage/control/BtProgressInfoFile.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/PieceStorage.h"
#include "storage/uri/InorderURISelector.h"

namespace korvo {

namespace {

// V_MEM is asked for separately because it means "follow, but keep the content in memory" and is
// not a plain yes or no.
bool isFollowed(const Option& option, PrefPtr pref)
{
  return option.getAsBool(pref) || option.get(pref) == V_MEM;
}

// The order of registration decides when several handlers would accept the download; the rest are
// not tried.
template <typename Handler>
const Handler* findHandler(const std::vector<const Handler*>& handlers, const RequestGroup& group)
{
  const auto found = std::ranges::find_if(
      handlers, [&](const Handler* handler) { return handler->canHandle(group); });
  return found == handlers.end() ? nullptr : *found;
}

} // namespace

// The initializers read option_, not the parameter, which has been moved from by then. This relies
// on option_ being declared before the members that are computed from it. A dry run gets no
// handlers, so nothing is made from its content.
RequestGroup::RequestGroup(std::shared_ptr<GroupId> gid, std::shared_ptr<Option> option)
    : gid_(std::move(gid)), option_(std::move(option)),
      progressInfoFile_(std::make_shared<NullProgressInfoFile>()),
      uriSelector_(std::make_unique<InorderURISelector>()),
      timeout_(option_->getAsInt(PREF_TIMEOUT)),
      numConcurrentCommand_(option_->getAsInt(PREF_SPLIT)),
      maxDownloadSpeedLimit_(option_->getAsLLInt(PREF_MAX_DOWNLOAD_LIMIT)),
      maxUploadSpeedLimit_(option_->getAsLLInt(PREF_MAX_UPLOAD_LIMIT)),
      fileAllocationEnabled_(option_->get(PREF_FILE_ALLOCATION) != V_NONE)
{
  if (!option_->getAsBool(PREF_DRY_RUN)) {
    initializePreDownloadHandler();
    initializePostDownloadHandler();
  }
}

// Defined here because the header only declares URISelector, and the unique_ptr needs the full
// type to delete it.
RequestGroup::~RequestGroup() = default;

void RequestGroup::setDownloadContext(std::shared_ptr<DownloadContext> context)
{
  downloadContext_ = std::move(context);
  if (downloadContext_) {
    downloadContext_->setOwnerRequestGroup(this);
    // Hands the queue's statistics to the new context. As setRequestGroupMan() does the same for
    // an existing context, the two setters may be called in either order.
    setRequestGroupMan(requestGroupMan_);
  }
}

void RequestGroup::setRequestGroupMan(RequestGroupMan* queue)
{
  requestGroupMan_ = queue;
  if (downloadContext_) {
    // A null queue also detaches the context from the statistics, so that it does not point into a
    // queue that the group has left.
    downloadContext_->setSessionNetStat(queue != nullptr ? &queue->getNetStat() : nullptr);
  }
}

void RequestGroup::setURISelector(std::unique_ptr<URISelector> selector)
{
  // getURISelector() dereferences this without a check, so the selector must not be null.
  uriSelector_ = std::move(selector);
}

void RequestGroup::setFollowedBy(const std::vector<std::shared_ptr<RequestGroup>>& followers)
{
  // Replaces earlier links, but a former follower keeps its own link back to this download.
  followedBy_.clear();
  for (const auto& follower : followers) {
    followedBy_.push_back(follower->getGID());
    follower->setFollowing(getGID());
  }
}

bool RequestGroup::isDependencyResolved()
{
  return !dependency_ || dependency_->resolve();
}

bool RequestGroup::downloadFinished() const
{
  // Without piece storage nothing counts as finished, not even a download of length 0.
  return pieceStorage_ && pieceStorage_->downloadFinished();
}

bool RequestGroup::allDownloadFinished() const
{
  return pieceStorage_ && pieceStorage_->allDownloadFinished();
}

bool RequestGroup::downloadSucceeded() const
{
  // Saving is off until a check has run to its end, and that check may yet refute the bitfield.
  return !failed_ && saveControlFileEnabled_ && downloadFinished() &&
         !downloadContext_->isChecksumVerificationNeeded(*option_);
}

int64_t RequestGroup::getTotalLength() const
{
  if (!pieceStorage_) {
    return 0;
  }
  // When only some files are selected, both lengths must come from the filtered figures; mixing
  // the two kinds would give a wrong progress.
  return pieceStorage_->isSelectiveDownloadingMode() ? pieceStorage_->getFilteredTotalLength()
                                                     : pieceStorage_->getTotalLength();
}

int64_t RequestGroup::getCompletedLength() const
{
  if (!pieceStorage_) {
    return 0;
  }
  return pieceStorage_->isSelectiveDownloadingMode() ? pieceStorage_->getFilteredCompletedLength()
                                                     : pieceStorage_->getCompletedLength();
}

std::vector<int64_t> RequestGroup::getCompletedLengthOfFiles() const
{
  return countCompletedLengths(downloadContext_->getFileEntries(),
                               downloadContext_->getPieceLength(),
                               pieceStorage_ ? pieceStorage_->getBitfield() : ByteView());
}

std::string RequestGroup::getFirstFilePath() const
{
  const FileEntry& file = *downloadContext_->getFirstFileEntry();
  return inMemoryDownload_ ? "[MEMORY]" + file.getBasename() : file.getPath();
}

int RequestGroup::getNumConnection() const
{
  return numStreamConnection_ + getNumPeerConnection();
}

TransferStat RequestGroup::calculateStat() const
{
  TransferStat stat = downloadContext_->getNetStat().toTransferStat();
  if (btRuntime_ != nullptr) {
    // The upload from earlier runs is known only while the torrent runs: 100 bytes at startup and
    // 20 in this session make 120.
    stat.allTimeUploadLength = saturatingAdd(getUploadLengthAtStartup(), stat.sessionUploadLength);
  }
  return stat;
}

bool RequestGroup::p2pInvolved() const
{
  return downloadContext_->hasAttribute(CTX_ATTR_BT);
}

bool RequestGroup::isSeeder() const
{
  return hasTorrentMetadata() && downloadFinished();
}

bool RequestGroup::doesDownloadSpeedExceed() const
{
  return maxDownloadSpeedLimit_ > 0 &&
         downloadContext_->getNetStat().calculateDownloadSpeed() > maxDownloadSpeedLimit_;
}

bool RequestGroup::doesUploadSpeedExceed() const
{
  return maxUploadSpeedLimit_ > 0 &&
         downloadContext_->getNetStat().calculateUploadSpeed() > maxUploadSpeedLimit_;
}

void RequestGroup::decreaseNumCommand()
{
  assert(numCommand_ > 0);
  // Commands that are still at work keep the group going, so only the step from 1 to 0 goes
  // further.
  if (--numCommand_ > 0) {
    return;
  }
  // The queue takes precedence: a callback set on a group that is in a queue is not called.
  if (requestGroupMan_ != nullptr) {
    KV_LOG_DEBUG("GID#%s - Request queue check", gid_->toHex().c_str());
    requestGroupMan_->requestQueueCheck();
  } else if (idleCallback_) {
    idleCallback_();
  }
}

void RequestGroup::increaseAndValidateFileNotFoundCount()
{
  ++fileNotFoundCount_;
  const int limit = option_->getAsInt(PREF_MAX_FILE_NOT_FOUND);
  // With a limit of 5, the fifth missing file throws. A limit of 0 or less turns this off, and so
  // does the first byte received in this session, though the count goes on.
  if (limit > 0 && fileNotFoundCount_ >= limit &&
      downloadContext_->getNetStat().getSessionDownloadLength() == 0) {
    throw DownloadFailureException(fmt("Reached max-file-not-found count=%d", limit),
                                   error_code::MAX_FILE_NOT_FOUND);
  }
}

void RequestGroup::setHaltRequested(bool halt, HaltReason reason)
{
  haltRequested_ = halt;
  // Withdrawing a halt neither brings back the pause it cancelled nor clears the reason, while the
  // torrent is told of both changes.
  if (halt) {
    pauseRequested_ = false;
    haltReason_ = reason;
  }
  setTorrentHalt(halt);
}

void RequestGroup::setForceHaltRequested(bool halt, HaltReason reason)
{
  // A forced halt is also an ordinary one, so code that asks only for isHaltRequested() sees it.
  // Withdrawing it withdraws both.
  setHaltRequested(halt, reason);
  forceHaltRequested_ = halt;
}

void RequestGroup::enableSeedOnly()
{
  // The flag makes this a one-time step; a second pass would take the same download off the active
  // count again.
  if (seedOnly_ || requestGroupMan_ == nullptr || !option_->getAsBool(PREF_BT_DETACH_SEED_ONLY)) {
    return;
  }
  seedOnly_ = true;
  requestGroupMan_->decreaseNumActive();
  // The check comes after the count has dropped, so that the queue can give the free slot to a
  // waiting download.
  requestGroupMan_->requestQueueCheck();
}

void RequestGroup::setLastErrorCode(error_code::Value code, std::string message)
{
  // After fail() the recorded error is final, and errors from commands that are still winding down
  // do not replace it.
  if (!failed_) {
    lastErrorCode_ = code;
    lastErrorMessage_ = std::move(message);
  }
}

void RequestGroup::fail(const Exception& cause)
{
  // The error has to be recorded before failed_ is set, since setLastErrorCode() ignores it
  // afterwards. For the same reason a second failure leaves the first one's code and message in
  // place.
  setLastErrorCode(cause.getErrorCode(), cause.what());
  failed_ = true;
  setHaltRequested(true, HALT_REASON_SHUTDOWN);
}

std::pair<error_code::Value, std::string> RequestGroup::downloadResult() const
{
  // The order sets the priority. Complete data wins over a recorded error, so a mirror that failed
  // on the way does not spoil the result. A removal hides ordinary errors, but not one from
  // fail().
  if (downloadSucceeded()) {
    return {error_code::FINISHED, {}};
  }
  if (haltReason_ == HALT_REASON_REMOVE && !failed_) {
    return {error_code::REMOVED, {}};
  }
  if (lastErrorCode_ != error_code::UNDEFINED) {
    return {lastErrorCode_, lastErrorMessage_};
  }
  // No error was recorded: a download stopped by a shutdown can go on later, and for the remaining
  // cases the cause is unknown.
  return {haltReason_ == HALT_REASON_SHUTDOWN ? error_code::IN_PROGRESS : error_code::UNKNOWN_ERROR,
          {}};
}

void RequestGroup::updateLastModifiedTime(const Time& time)
{
  // Times that are not good are ignored, and an equal time changes nothing.
  if (time.good() && time.getTimeFromEpoch() > lastModifiedTime_.getTimeFromEpoch()) {
    lastModifiedTime_ = time;
  }
}

void RequestGroup::keepInMemory(std::shared_ptr<DiskWriterFactory> factory)
{
  setDiskWriterFactory(std::move(factory));
  // There is no file on disk, so there is no space to reserve and no existing file to compare
  // with.
  setFileAllocationEnabled(false);
  setPreLocalFileCheckEnabled(false);
  markInMemoryDownload();
}

void RequestGroup::addPreDownloadHandler(const PreDownloadHandler* handler)
{
  preDownloadHandlers_.push_back(handler);
}

void RequestGroup::addPostDownloadHandler(const PostDownloadHandler* handler)
{
  postDownloadHandlers_.push_back(handler);
}

void RequestGroup::initializePreDownloadHandler()
{
  // Only V_MEM needs a handler up front, because the place for the data must be settled before it
  // arrives. A document that is followed from disk is left to the handlers that run at the end.
  if (option_->get(PREF_FOLLOW_TORRENT) == V_MEM) {
    addPreDownloadHandler(download_handlers::getBtPreDownloadHandler());
  }
  if (option_->get(PREF_FOLLOW_METALINK) == V_MEM) {
    addPreDownloadHandler(download_handlers::getMetalinkPreDownloadHandler());
  }
}

void RequestGroup::initializePostDownloadHandler()
{
  // Torrents are registered before Metalink, so their handler is asked first.
  if (isFollowed(*option_, PREF_FOLLOW_TORRENT)) {
    addPostDownloadHandler(download_handlers::getBtPostDownloadHandler());
  }
  if (isFollowed(*option_, PREF_FOLLOW_METALINK)) {
    addPostDownloadHandler(download_handlers::getMetalinkPostDownloadHandler());
  }
}

void RequestGroup::preDownloadProcessing()
{
  KV_LOG_DEBUG("Finding PreDownloadHandler for path %s.", getFirstFilePath().c_str());
  try {
    if (const auto* handler = findHandler(preDownloadHandlers_, *this)) {
      handler->execute(*this);
    } else {
      KV_LOG_DEBUG("No PreDownloadHandler found.");
    }
  } catch (const RecoverableException& ex) {
    KV_LOG_ERROR_EX(ex, _("Exception caught"));
  }
}

void RequestGroup::postDownloadProcessing(std::vector<std::shared_ptr<RequestGroup>>& groups)
{
  KV_LOG_DEBUG("Finding PostDownloadHandler for path %s.", getFirstFilePath().c_str());
  try {
    if (const auto* handler = findHandler(postDownloadHandlers_, *this)) {
      handler->getNextRequestGroups(groups, *this);
      return;
    }
  } catch (const RecoverableException& ex) {
    KV_LOG_ERROR_EX(ex, _("Exception caught"));
    // Content on disk is still of use as a file, so there the error is just logged.
    if (inMemoryDownload_) {
      fail(ex);
    }
  }
  KV_LOG_DEBUG("No PostDownloadHandler found.");
}

} // namespace korvo
