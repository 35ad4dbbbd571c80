/*
 * Reads away the body of a response whose content is not wanted, then turns its status into a
 * redirect, a new try or an exception. The constructor picks a filter that knows where the body
 * ends and drops the data; executeInternal feeds it from the receive buffer over as many calls as
 * that takes. The connection is pooled before the status is looked at, because acting on the
 * status may throw.
 */
#include "http/client/HttpSkipResponseCommand.h"

#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "engine/connection/failure_texts.h"
#include "engine/loop/DownloadEngine.h"
#include "http/auth/AuthConfigFactory.h"
#include "http/client/HttpConnection.h"
#include "http/filter/BodyLengthStreamFilter.h"
#include "http/filter/NullSinkStreamFilter.h"
#include "http/message/HttpResponse.h"
#include "net/socket/SocketRecvBuffer.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/uri/Request.h"

namespace korvo {

namespace {

/// A connection is not worth reading more than this for; the body may never end.
constexpr size_t MAX_SKIPPED_LENGTH = 1_MiB;

// Null stands for two cases, no body at all and a body without a known end; executeInternal tells
// them apart by asking mayHaveBody again.
std::unique_ptr<StreamFilter> createDiscardingFilter(const HttpResponse& response)
{
  if (!response.mayHaveBody()) {
    return nullptr;
  }
  auto filter = response.getTransferEncodingStreamFilter();
  if (const auto length = response.getHttpHeader().getContentLength()) {
    filter = std::make_unique<BodyLengthStreamFilter>(length);
  }
  if (filter) {
    filter->installDelegate(std::make_unique<NullSinkStreamFilter>());
  }
  return filter;
}

[[noreturn]] void fail(bool retry, std::string message, error_code::Value code)
{
  if (retry) {
    throw DlRetryEx(std::move(message), code);
  }
  throw DlAbortEx(std::move(message), code);
}

} // namespace

// response_ is declared ahead of filter_, so it is already set when the filter is built from it;
// the parameter has been moved from by then.
HttpSkipResponseCommand::HttpSkipResponseCommand(const AbstractCommand& previous,
                                                 std::shared_ptr<HttpConnection> connection,
                                                 std::unique_ptr<HttpResponse> response)
    : HttpCommand(previous, std::move(connection)), response_(std::move(response)),
      filter_(createDiscardingFilter(*response_))
{
  // With nothing to read, a wait for the socket to become readable could hold up the status for
  // good.
  if (!filter_) {
    disableReadCheckSocket();
  }
}

HttpSkipResponseCommand::~HttpSkipResponseCommand() = default;

bool HttpSkipResponseCommand::executeInternal()
{
  if (filter_ && !skipBody()) {
    return waitToReceive();
  }
  // A connection left in mid-body must not be pooled: the rest of this body would be taken for the
  // head of the next response.
  if (filter_ ? filter_->finished() : !response_->mayHaveBody()) {
    poolConnection();
  }
  return processResponse();
}

bool HttpSkipResponseCommand::skipBody()
{
  try {
    getHttpConnection()->fillRecvBuffer();
    SocketRecvBuffer& buffer = *getSocketRecvBuffer();
    filter_->transform(nullptr, nullptr, buffer.getBuffer());
    buffer.drain(filter_->getBytesProcessed());
    skipped_ += filter_->getBytesProcessed();
    // At exactly 1048576 skipped bytes the reading goes on; one more ends it with the filter
    // unfinished, so the connection is not pooled.
    return filter_->finished() || skipped_ > MAX_SKIPPED_LENGTH;
  } catch (const RecoverableException& e) {
    // Only the connection is lost; the status still decides.
    KV_LOG_DEBUG_EX(e, _("Exception caught"));
    return true;
  }
}

bool HttpSkipResponseCommand::processResponse()
{
  if (response_->isRedirect()) {
    return followRedirect();
  }
  const int status = response_->getStatusCode();
  std::string message = failure_texts::badStatus(status);
  switch (status) {
  case 401:
    return answerChallenge();
  case 404:
    fail(getOption().getAsInt(PREF_MAX_FILE_NOT_FOUND) != 0, failure_texts::resourceNotFound(),
         error_code::RESOURCE_NOT_FOUND);
  // With a retry wait of 0, a 502 or 503 aborts while a 504 is still retried; with a wait of 5,
  // all three are retried.
  case 502:
  case 503:
  case 504:
    // Asking an overloaded server again at once would only add to its load.
    fail(status == 504 || getOption().getAsInt(PREF_RETRY_WAIT) > 0, std::move(message),
         error_code::HTTP_SERVICE_UNAVAILABLE);
  default:
    fail(false, std::move(message), error_code::HTTP_PROTOCOL_ERROR);
  }
}

bool HttpSkipResponseCommand::followRedirect()
{
  if (const int count = getRequest()->getRedirectCount(); count >= Request::MAX_REDIRECT) {
    throw DlAbortEx(fmt("Too many redirects: count=%u", static_cast<unsigned>(count)),
                    error_code::HTTP_TOO_MANY_REDIRECTS);
  }
  response_->processRedirect();
  return prepareForRetry(0);
}

bool HttpSkipResponseCommand::answerChallenge()
{
  const Request& request = *getRequest();
  // A request that already carried credentials is not repeated, or a server that keeps answering
  // 401 would be asked again without end.
  if (getOption().getAsBool(PREF_HTTP_AUTH_CHALLENGE) &&
      !response_->getHttpRequest().authenticationUsed() &&
      getDownloadEngine().getAuthConfigFactory().activateBasicCred(
          request.getHost(), request.getPort(), request.getDir(), getOption())) {
    return prepareForRetry(0);
  }
  throw DlAbortEx(_("Authorization failed."), error_code::HTTP_AUTH_FAILED);
}

} // namespace korvo
