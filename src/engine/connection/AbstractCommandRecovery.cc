// What a connection command does after a failure: retry the URI, give it up, or end the download.

#include <cassert>

#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "core/uri/uri.h"
#include "engine/connection/AbstractCommand.h"
#include "engine/connection/CreateRequestCommand.h"
#include "engine/group/RequestGroup.h"
#include "engine/loop/DownloadEngine.h"
#include "options/Option.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/PieceStorage.h"
#include "storage/segment/SegmentMan.h"
#include "storage/uri/Request.h"

namespace korvo {

using namespace std::chrono_literals;

namespace {

// Messages name the request by the URI it was given, not the one redirects led to, and with its
// password masked.
std::string shownUri(const Request& request)
{
  return uri::maskPassword(request.getUri());
}

/// Adds to the trace where the redirects had led.
DlAbortEx atCurrentUri(const Request& request, const Exception& cause)
{
  return {fmt("URI=%s", uri::maskPassword(request.getCurrentUri()).c_str()), cause};
}

void logAborted(cuid_t cuid, const Request& request, const Exception& e)
{
  KV_LOG_ERROR_EX(e, "CUID#%ld - Download aborted. URI=%s", cuid, shownUri(request).c_str());
}

} // namespace

bool AbstractCommand::retryUri(const RecoverableException& e)
{
  assert(request_);
  // Built before resetUri() below, so that the trace still names the URI where the failure
  // happened.
  const DlAbortEx trace = atCurrentUri(*request_, e);
  KV_LOG_INFO_EX(trace, "CUID#%ld - Restarting the download. URI=%s", getCuid(),
                 shownUri(*request_).c_str());
  request_->addTryCount();
  request_->resetRedirectCount();
  request_->resetUri();

  const int maxTries = getOption().getAsInt(PREF_MAX_TRIES);
  // The count already includes the failure just caught: with "max-tries" at 5, the failure that
  // brings it to 5 gives the URI up. 0 sets no limit.
  if (maxTries != 0 && request_->getTryCount() >= maxTries) {
    KV_LOG_INFO("CUID#%ld - %d times attempted, but no success. Download aborted.", getCuid(),
                request_->getTryCount());
    logAborted(getCuid(), *request_, e);
    giveUpUri(e);
    return true;
  }
  // The wait belongs to the request, not to the command: with "retry-wait" at 30, the request
  // wakes 30 seconds from now, while its successor command is still queued for the next turn. The
  // time must be set before prepareForRetry() pools the request.
  if (e.getErrorCode() == error_code::HTTP_SERVICE_UNAVAILABLE) {
    Timer wakeTime = global::wallclock();
    wakeTime.advance(std::chrono::seconds(getOption().getAsInt(PREF_RETRY_WAIT)));
    request_->setWakeTime(wakeTime);
  }
  return prepareForRetry(0);
}

void AbstractCommand::abortUri(const RecoverableException& e)
{
  if (request_) {
    logAborted(getCuid(), *request_, atCurrentUri(*request_, e));
  } else {
    KV_LOG_DEBUG_EX(e, _("Exception caught"));
  }
  giveUpUri(e);
}

// Unlike giveUpUri(), this neither returns segments nor tries another URI, because the halt
// request is meant to end the download's other commands too.
void AbstractCommand::failDownload(const RecoverableException& e)
{
  if (request_) {
    logAborted(getCuid(), *request_, atCurrentUri(*request_, e));
  } else {
    KV_LOG_ERROR_EX(e, _("Exception caught"));
  }
  recordFailure(e);
  group_.setHaltRequested(true, RequestGroup::HALT_REASON_SHUTDOWN);
  engine_.setRefreshInterval(0ms);
}

// The result is filed under the request's original URI and its error code; restartFromScratch()
// later collects the CANNOT_RESUME ones by that code. A command that has a request must also have
// a file entry.
void AbstractCommand::recordFailure(const RecoverableException& e)
{
  group_.setLastErrorCode(e.getErrorCode(), e.what());
  if (request_) {
    fileEntry_->addURIResult(request_->getUri(), e.getErrorCode());
  }
}

// The order matters. onAbort() may decide to start from scratch, and for that it needs this
// failure in both the URI results and the resume failure count. With a limit of 3 and a count of
// 2, a CANNOT_RESUME here makes it 3, and the restart happens at once.
void AbstractCommand::giveUpUri(const RecoverableException& e)
{
  recordFailure(e);
  if (request_ && e.getErrorCode() == error_code::CANNOT_RESUME) {
    group_.increaseResumeFailureCount();
  }
  onAbort();
  tryReserved();
}

bool AbstractCommand::prepareForRetry(int wait)
{
  if (getPieceStorage() != nullptr) {
    getSegmentMan()->cancelSegment(getCuid());
  }
  if (request_) {
    // Whoever takes the request from the pool must not inherit what this connection learned about
    // the server, so both settings go back to their starting values before pooling.
    request_->supportsPersistentConnection(true);
    request_->setMaxPipelinedRequest(1);
    fileEntry_->poolRequest(request_);
    KV_LOG_DEBUG("CUID#%ld - Pooling request URI=%s", getCuid(), shownUri(*request_).c_str());
    if (SegmentMan* segmentMan = getSegmentMan()) {
      segmentMan->recognizeSegmentFor(*fileEntry_);
    }
  }
  auto next = std::make_unique<CreateRequestCommand>(getCuid(), group_, engine_);
  if (wait == 0) {
    continueWith(std::move(next));
  } else {
    // `wait` only selects between the two ways of queueing and is not a duration: 1 and 60 act
    // alike.
    next->setStatus(STATUS_INACTIVE);
    engine_.addCommand(std::move(next));
  }
  return true;
}

void AbstractCommand::onAbort()
{
  if (request_) {
    // The URI and request go first, since shouldRestartFromScratch() below asks the entry whether
    // it has run out of them.
    fileEntry_->removeIdenticalURI(request_->getUri());
    fileEntry_->removeRequest(request_);
  }
  KV_LOG_DEBUG("CUID#%ld - Aborting download", getCuid());
  if (getPieceStorage() == nullptr) {
    return;
  }
  getSegmentMan()->cancelSegment(getCuid());
  if (shouldRestartFromScratch()) {
    restartFromScratch();
  }
}

// Starting over is considered only for a single-file download without peers that has received
// nothing in this session, so no fresh data is thrown away. Then either the failure limit is
// reached or the URIs have run out; with a limit of 0, only the latter counts.
bool AbstractCommand::shouldRestartFromScratch() const
{
  const DownloadContext& context = getDownloadContext();
  if (getOption().getAsBool(PREF_ALWAYS_RESUME) || !fileEntry_ ||
      context.getNetStat().getSessionDownloadLength() != 0 || group_.p2pInvolved() ||
      context.getFileEntries().size() != 1) {
    return false;
  }
  const int maxFailures = getOption().getAsInt(PREF_MAX_RESUME_FAILURE_TRIES);
  return (maxFailures > 0 && group_.getResumeFailureCount() >= maxFailures) ||
         fileEntry_->emptyRequestUri();
}

void AbstractCommand::restartFromScratch()
{
  KV_LOG_NOTICE(_("CUID#%ld - Failed to resume download. Download from scratch."), getCuid());
  KV_LOG_DEBUG("CUID#%ld - Gathering URIs that has CANNOT_RESUME error", getCuid());
  // Only once for each download.
  getOption().put(PREF_ALWAYS_RESUME, KV_V_TRUE);
  const auto results = fileEntry_->extractURIResult(error_code::CANNOT_RESUME);
  // Without such a URI there is nothing to start over with, so the existing progress is left as it
  // is.
  if (results.empty()) {
    return;
  }
  SegmentMan& segmentMan = *getSegmentMan();
  segmentMan.cancelAllSegments();
  segmentMan.eraseSegmentWrittenLengthMemo();
  getPieceStorage()->markPiecesDone(0);
  KV_LOG_DEBUG("CUID#%ld - %lu URIs found.", getCuid(), results.size());
  // These URIs were taken out as they failed to resume; from the beginning of the file they can be
  // used again.
  for (const URIResult& result : results) {
    fileEntry_->addUri(result.getURI());
  }
  segmentMan.recognizeSegmentFor(*fileEntry_);
}

void AbstractCommand::tryReserved()
{
  const auto& files = getDownloadContext().getFileEntries();
  // All three conditions must hold to stop here: several files, or a single one of known length,
  // still get a new command even when the first file has no URI remaining.
  if (files.size() == 1 && files.front()->getLength() == 0 &&
      files.front()->getRemainingUris().empty()) {
    KV_LOG_DEBUG("CUID#%ld - Not trying next request. No reserved/pooled request is remaining and "
                 "total length is still unknown.",
                 getCuid());
    return;
  }
  KV_LOG_DEBUG("CUID#%ld - Trying reserved/pooled request.", getCuid());
  CommandList commands;
  group_.createNextCommand(commands, engine_, 1);
  engine_.setNoWait(true);
  engine_.addCommand(std::move(commands));
}

} // namespace korvo
