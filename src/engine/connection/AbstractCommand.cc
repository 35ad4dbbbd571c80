// The turn of a connection command. AbstractCommandRecovery.cc has what follows a failure, and
// AbstractCommandRoute.cc how the server is reached.

#include "engine/connection/AbstractCommand.h"

#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "core/uri/uri.h"
#include "engine/connection/InitiateConnectionCommandFactory.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/RequestGroupMan.h"
#include "engine/jobs/CheckIntegrityEntry.h"
#include "engine/loop/DownloadEngine.h"
#include "net/dns/AsyncNameResolverMan.h"
#include "net/socket/SocketCore.h"
#include "net/socket/SocketRecvBuffer.h"
#include "options/Option.h"
#include "storage/model/DownloadContext.h"
#include "storage/segment/SegmentMan.h"
#include "storage/uri/Request.h"
#include "storage/uri/ServerStat.h"

namespace korvo {

using namespace std::chrono_literals;

namespace {

// The least time between two searches by server statistics in findFasterRequest().
constexpr auto SERVER_STAT_CHECK_INTERVAL = 10s;

} // namespace

// Counts the command in its group. The destructor takes back the same counts, which is why
// incNumConnection is kept.
AbstractCommand::AbstractCommand(cuid_t cuid, std::shared_ptr<Request> request,
                                 std::shared_ptr<FileEntry> fileEntry, RequestGroup& group,
                                 DownloadEngine& engine, std::shared_ptr<SocketCore> socket,
                                 std::shared_ptr<SocketRecvBuffer> socketRecvBuffer,
                                 bool incNumConnection)
    : Command(cuid), request_(std::move(request)), fileEntry_(std::move(fileEntry)),
      socket_(std::move(socket)), socketRecvBuffer_(std::move(socketRecvBuffer)), group_(group),
      engine_(engine), checkPoint_(global::wallclock()), serverStatTimer_(global::wallclock()),
      timeout_(group.getTimeout()), incNumConnection_(incNumConnection)
{
  if (socket_) {
    setReadCheckSocket(socket_);
  }
  if (incNumConnection_) {
    group_.increaseStreamConnection();
  }
  group_.increaseStreamCommand();
  group_.increaseNumCommand();
}

AbstractCommand::~AbstractCommand()
{
  // The engine was given a reference to this command with each watched socket, so both watches
  // must end before the command does.
  disableReadCheckSocket();
  disableWriteCheckSocket();
  group_.decreaseNumCommand();
  group_.decreaseStreamCommand();
  if (incNumConnection_) {
    group_.decreaseStreamConnection();
  }
}

// Returns true when this command is done and false when it has queued itself again. A
// DownloadFailureException fails the whole download, not just one URI.
bool AbstractCommand::execute()
{
  KV_LOG_DEBUG("CUID#%ld - socket: read:%d, write:%d, hup:%d, err:%d", getCuid(),
               readEventEnabled(), writeEventEnabled(), hupEventEnabled(), errorEventEnabled());
  // Recovery gives segments back, which writes their cached data: it can fail the download too.
  try {
    return stepOrRecover();
  } catch (const DownloadFailureException& e) {
    failDownload(e);
    return true;
  }
}

// Deals with the failure of one URI: abortUri() ends the command, while retryUri() decides the
// result itself. What these two throw is not caught by the neighbouring handler and goes up to
// execute().
bool AbstractCommand::stepOrRecover()
{
  try {
    return step();
  } catch (const DlAbortEx& e) {
    abortUri(e);
    return true;
  } catch (const DlRetryEx& e) {
    return retryUri(e);
  }
}

bool AbstractCommand::step()
{
  if (group_.downloadFinished() || group_.isHaltRequested()) {
    return true;
  }
  if (request_ && request_->removalRequested()) {
    KV_LOG_DEBUG("CUID#%ld - Discard original URI=%s because it is requested.", getCuid(),
                 uri::maskPassword(request_->getUri()).c_str());
    return prepareForRetry(0);
  }
  const bool hasStorage = getPieceStorage() != nullptr;
  if (hasStorage) {
    // Read anew each turn, because segments can be cancelled between turns while this command
    // still holds pointers to them.
    segments_.clear();
    getSegmentMan()->getInFlightSegment(segments_, getCuid());
  }
  if (hasStorage && request_) {
    // A command with a request must hold segments already; one without a request may get its first
    // in processWithSegments().
    if (segments_.empty()) {
      return restartWithoutSegments();
    }
    if (const auto faster = findFasterRequest()) {
      useFasterRequest(faster);
      return true;
    }
  }
  if (!shouldProcess()) {
    return keepWaiting();
  }
  // Moved on only when there is something to process, so keepWaiting() measures the time since
  // then.
  checkPoint_ = global::wallclock();
  return hasStorage ? processWithSegments() : executeInternal();
}

bool AbstractCommand::restartWithoutSegments()
{
  KV_LOG_DEBUG("CUID#%ld - It seems previously assigned segments are canceled. Restart.",
               getCuid());
  if (request_->isPipeliningEnabled() && isConnectionIdle()) {
    poolSocket(socket_);
  }
  return prepareForRetry(0);
}

// Bytes already read into a buffer raise no new event on the socket, so they have to be asked for
// separately.
bool AbstractCommand::hasBufferedData() const
{
  return (socketRecvBuffer_ && !socketRecvBuffer_->bufferEmpty()) ||
         (socket_ && socket_->getRecvBufferedLength() > 0);
}

bool AbstractCommand::shouldProcess() const
{
  if ((readCheckTarget_ && (readEventEnabled() || hasBufferedData())) ||
      (writeCheckTarget_ && writeEventEnabled())) {
    return true;
  }
  // Decided here, because a command that waits for a name may have no socket to watch, and the
  // last line would then let it run at once.
  if (asyncNameResolverMan_ && asyncNameResolverMan_->started()) {
    return asyncNameResolverMan_->getStatus() != AsyncNameResolverMan::Status::WAITING || noCheck();
  }
  return (!readCheckTarget_ && !writeCheckTarget_) || noCheck();
}

// Tops up the segments to the number of pipelined requests and works with what it gets. With 4
// wanted and 1 held, if one more comes and the next call gives none, executeInternal() runs with
// 2.
bool AbstractCommand::processWithSegments()
{
  SegmentMan& segmentMan = *getSegmentMan();
  const auto wanted = static_cast<size_t>(request_ ? request_->getMaxPipelinedRequest() : 1);
  if (wanted > 1 && getDownloadContext().getFileEntries().size() > 1) {
    // The requests of one pipeline share a URI, so all their segments must lie in its file.
    if (segments_.size() < wanted) {
      segmentMan.getSegment(segments_, getCuid(), calculateMinSplitSize(), *fileEntry_, wanted);
    }
    return segments_.empty() ? prepareForRetry(0) : executeInternal();
  }
  while (segments_.size() < wanted) {
    auto segment = segmentMan.getSegment(getCuid(), calculateMinSplitSize());
    if (!segment) {
      break;
    }
    segments_.push_back(std::move(segment));
  }
  if (!segments_.empty()) {
    return executeInternal();
  }
  KV_LOG_INFO("CUID#%ld - No segment available.", getCuid());
  // With all segments ignored a retry would find nothing either, so the command ends without a
  // successor.
  if (segmentMan.allSegmentsIgnored()) {
    KV_LOG_DEBUG("All segments are ignored.");
    engine_.setRefreshInterval(0ms);
    return true;
  }
  return prepareForRetry(1);
}

bool AbstractCommand::keepWaiting()
{
  // Checked before the time-out, so that a socket error is reported with its own cause.
  if (errorEventEnabled() && socket_) {
    markServerFailed();
    throw DlRetryEx(
        fmt(_("Network problem has occurred. cause:%s"), socket_->getSocketError().c_str()));
  }
  if (checkPoint_.elapsed() >= timeout_) {
    timeOut();
  }
  addCommandSelf();
  return false;
}

// Ends by throwing DlRetryEx. The address in use is marked bad first, so that the retry can take
// another one cached for the host.
void AbstractCommand::timeOut()
{
  markServerFailed();
  const std::string& host = request_->getConnectedHostname();
  const uint16_t port = request_->getConnectedPort();
  if (const std::string& addr = request_->getConnectedAddr(); !addr.empty()) {
    KV_LOG_DEBUG("CUID#%ld - Marking IP address %s as bad", getCuid(), addr.c_str());
    engine_.markBadIPAddress(host, addr, port);
  }
  // With no good address left the cache entry goes too, so that the host can be resolved afresh.
  if (engine_.findCachedIPAddress(host, port).empty()) {
    KV_LOG_DEBUG("CUID#%ld - All IP addresses were marked bad. Removing Entry.", getCuid());
    engine_.removeCachedIPAddress(host, port);
  }
  throw DlRetryEx(_("Timeout."), error_code::TIME_OUT);
}

void AbstractCommand::markServerFailed()
{
  engine_.getRequestGroupMan()
      .getOrCreateServerStat(request_->getHost(), request_->getProtocol())
      ->setError();
}

// Returns null when the current request should stay. The first search needs a pooled request and
// little left to download: with a minimum split size of 1 MiB, less than 2 MiB. The second goes by
// server statistics and is skipped while a speed limit is set or the file's length is not
// positive.
std::shared_ptr<Request> AbstractCommand::findFasterRequest()
{
  // Near the end there is nothing left to split, so an idle faster server has to take over.
  if (fileEntry_->countPooledRequest() > 0 &&
      group_.getTotalLength() - group_.getCompletedLength() <
          2 * int64_t{calculateMinSplitSize()}) {
    if (auto faster = fileEntry_->findFasterRequest(*request_)) {
      return faster;
    }
  }
  RequestGroupMan& queue = engine_.getRequestGroupMan();
  if (serverStatTimer_.elapsed() < SERVER_STAT_CHECK_INTERVAL || fileEntry_->getLength() <= 0 ||
      queue.getMaxOverallDownloadSpeedLimit() != 0 || group_.getMaxDownloadSpeedLimit() != 0) {
    return nullptr;
  }
  // Reset before the search, so that one without a result also waits out the interval.
  serverStatTimer_ = global::wallclock();
  return fileEntry_->findFasterRequest(*request_, getUsedHosts(), *queue.getServerStatMan());
}

std::vector<std::pair<size_t, std::string>> AbstractCommand::getUsedHosts() const
{
  if (!getOption().getAsBool(PREF_SELECT_LEAST_USED_HOST)) {
    return {};
  }
  return engine_.getRequestGroupMan().getUsedHosts();
}

void AbstractCommand::useFasterRequest(const std::shared_ptr<Request>& fasterRequest)
{
  KV_LOG_INFO("CUID#%ld - Use faster Request hostname=%s, port=%u", getCuid(),
              fasterRequest->getHost().c_str(), fasterRequest->getPort());
  fileEntry_->removeRequest(request_);
  // From here on a failure belongs to the new request.
  request_ = fasterRequest;
  initiateConnection();
}

void AbstractCommand::initiateConnection()
{
  // The new command gets the same CUID, under which SegmentMan finds the segments in flight, so it
  // can go on with them.
  continueWith(InitiateConnectionCommandFactory::createInitiateConnectionCommand(
      getCuid(), request_, fileEntry_, group_, engine_));
}

void AbstractCommand::addCommandSelf()
{
  engine_.requeue(*this);
}

void AbstractCommand::continueWith(std::unique_ptr<Command> next)
{
  // Has to be set before the move below, which leaves `next` empty.
  next->setStatus(STATUS_REALTIME_ONCE);
  engine_.setNoWait(true);
  engine_.addCommand(std::move(next));
}

void AbstractCommand::prepareForNextAction(std::unique_ptr<CheckIntegrityEntry> checkEntry)
{
  CommandList commands;
  group_.processCheckIntegrityEntry(commands, std::move(checkEntry), engine_);
  engine_.addCommand(std::move(commands));
  engine_.setNoWait(true);
}

// Watches one socket for reading at a time. A descriptor already watched stays registered, another
// one replaces it, and a closed socket just ends the watch. setWriteCheckSocket() does the same
// for writing.
void AbstractCommand::setReadCheckSocket(const std::shared_ptr<SocketCore>& socket)
{
  if (!socket->isOpen()) {
    disableReadCheckSocket();
  } else if (!readCheckTarget_ || readCheckTarget_->getSockfd() != socket->getSockfd()) {
    disableReadCheckSocket();
    engine_.addSocketForReadCheck(*socket, *this);
    // Shared ownership keeps the watched socket in existence until disableReadCheckSocket()
    // deregisters it, even if socket_ has changed by then.
    readCheckTarget_ = socket;
  }
}

void AbstractCommand::setWriteCheckSocket(const std::shared_ptr<SocketCore>& socket)
{
  if (!socket->isOpen()) {
    disableWriteCheckSocket();
  } else if (!writeCheckTarget_ || writeCheckTarget_->getSockfd() != socket->getSockfd()) {
    disableWriteCheckSocket();
    engine_.addSocketForWriteCheck(*socket, *this);
    writeCheckTarget_ = socket;
  }
}

void AbstractCommand::setReadCheckSocketIf(const std::shared_ptr<SocketCore>& socket, bool wanted)
{
  if (wanted) {
    setReadCheckSocket(socket);
  } else {
    disableReadCheckSocket();
  }
}

void AbstractCommand::setWriteCheckSocketIf(const std::shared_ptr<SocketCore>& socket, bool wanted)
{
  if (wanted) {
    setWriteCheckSocket(socket);
  } else {
    disableWriteCheckSocket();
  }
}

// Does nothing without a target, so repeated calls do no harm.
void AbstractCommand::disableReadCheckSocket()
{
  if (readCheckTarget_) {
    engine_.deleteSocketForReadCheck(*readCheckTarget_, *this);
    readCheckTarget_.reset();
  }
}

void AbstractCommand::disableWriteCheckSocket()
{
  if (writeCheckTarget_) {
    engine_.deleteSocketForWriteCheck(*writeCheckTarget_, *this);
    writeCheckTarget_.reset();
  }
}

void AbstractCommand::checkSocketRecvBuffer()
{
  // No socket event would announce data that is already buffered, so the engine is told not to
  // wait for one.
  if (hasBufferedData()) {
    setStatus(STATUS_REALTIME_ONCE);
    engine_.setNoWait(true);
  }
}

void AbstractCommand::createSocket()
{
  socket_ = std::make_shared<SocketCore>();
}

void AbstractCommand::swapSocket(std::shared_ptr<SocketCore>& socket)
{
  // Both watches belong to the old socket and have to end before the caller gets it. The new
  // socket is not watched until someone registers it.
  disableReadCheckSocket();
  disableWriteCheckSocket();
  socket_.swap(socket);
}

Option& AbstractCommand::getOption() const
{
  return *group_.getOption();
}

DownloadContext& AbstractCommand::getDownloadContext() const
{
  return *group_.getDownloadContext();
}

SegmentMan* AbstractCommand::getSegmentMan() const
{
  return group_.getSegmentMan().get();
}

// May be null; step() tests it before it uses SegmentMan.
PieceStorage* AbstractCommand::getPieceStorage() const
{
  return group_.getPieceStorage().get();
}

int32_t AbstractCommand::calculateMinSplitSize() const
{
  // With pipelining the smallest share is one piece; otherwise the option decides.
  return request_ && request_->isPipeliningEnabled() ? getDownloadContext().getPieceLength()
                                                     : getOption().getAsInt(PREF_MIN_SPLIT_SIZE);
}

} // namespace korvo
