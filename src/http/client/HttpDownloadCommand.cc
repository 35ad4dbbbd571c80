/*
 * Takes over a connection whose response head has been read and feeds the body to the base class.
 * The constructor chooses between two modes by the group's total length: 0 means unknown, and the
 * body passes through decoders, while a known length stores the bytes unchanged and at most limits
 * their number. When a segment is done, the same connection is used for further pipelined
 * requests, offered to the pool, or given up, depending on whether the body was read to its end.
 */
#include "http/client/HttpDownloadCommand.h"

#include "core/Exception.h"
#include "core/arithmetic.h"
#include "engine/connection/failure_texts.h"
#include "engine/group/RequestGroup.h"
#include "engine/loop/DownloadEngine.h"
#include "http/client/HttpConnection.h"
#include "http/client/HttpRequestCommand.h"
#include "http/filter/BodyLengthStreamFilter.h"
#include "http/message/HttpResponse.h"
#include "storage/model/FileEntry.h"
#include "storage/segment/Segment.h"
#include "storage/uri/Request.h"

namespace korvo {

// The order of initialisation matters: the base class reads the parameter before connection_ takes
// it over, and range_ is computed from response_, which is declared before it.
HttpDownloadCommand::HttpDownloadCommand(const AbstractCommand& previous,
                                         std::shared_ptr<HttpConnection> connection,
                                         std::unique_ptr<HttpResponse> response)
    : DownloadCommand(previous.getCuid(), previous.getRequest(), previous.getFileEntry(),
                      previous.getRequestGroup(), previous.getDownloadEngine(),
                      connection->getSocket(), connection->getSocketRecvBuffer()),
      connection_(std::move(connection)), response_(std::move(response)),
      range_(response_->getRange())
{
  if (getRequestGroup().getTotalLength() == 0) {
    installDecoders();
  } else {
    limitToRange();
  }
}

HttpDownloadCommand::~HttpDownloadCommand() = default;

void HttpDownloadCommand::installDecoders()
{
  auto length = response_->getHttpHeader().getContentLength();
  if (range_.entityLength > 0) {
    // Such a download cannot ask for the rest, so the front of the entity is of no use to it.
    if (range_.getContentLength() < range_.entityLength) {
      throw DlRetryEx(failure_texts::unexpectedEof());
    }
    length = range_.entityLength;
  }
  if (length == 0) {
    // No socket event will announce the end of an empty body.
    disableReadCheckSocket();
    setStatus(STATUS_REALTIME_ONCE);
    getDownloadEngine().setNoWait(true);
  } else {
    // A transfer coding is applied on top of a content coding, so its filter, or the length limit,
    // is installed after this one.
    installStreamFilter(response_->getContentEncodingStreamFilter());
  }
  if (response_->isTransferEncodingSpecified()) {
    installStreamFilter(response_->getTransferEncodingStreamFilter());
    return;
  }
  installStreamFilter(std::make_unique<BodyLengthStreamFilter>(length));
  // This asks whether a length is known, not whether it is 0. Without one, only the closing of the
  // connection marks the end of the body, so it cannot serve another request.
  if (!length) {
    getRequest()->supportsPersistentConnection(false);
  }
}

void HttpDownloadCommand::limitToRange()
{
  const int64_t length = range_.getContentLength();
  // A server that was asked for all the rest may send less. The segments then do not mark the end.
  if (response_->getHttpRequest().getRange().endByte == 0 &&
      range_.endByte < range_.entityLength - 1) {
    // If all was asked for and bytes 0-499 of 1000 come back, 499 is less than 999 and the filter
    // ends the body after 500 bytes.
    installStreamFilter(std::make_unique<BodyLengthStreamFilter>(length));
  }
  // A missing Content-Length counts as agreement. One that contradicts the range leaves it unclear
  // where the next response would start, so the connection is not reused.
  if (response_->getHttpHeader().getContentLength().value_or(length) != length) {
    getRequest()->supportsPersistentConnection(false);
  }
}

bool HttpDownloadCommand::executeInternal()
{
  // Another connection may have taken over the piece that this response is for.
  if (const Segment* asked = getPipelinedSegment();
      asked != nullptr && asked != getSegments().front().get()) {
    return prepareForRetry(0);
  }
  return DownloadCommand::executeInternal();
}

bool HttpDownloadCommand::prepareForNextSegment()
{
  const Request& request = *getRequest();
  if (getPipelinedSegment() != nullptr && !getRequestGroup().downloadFinished()) {
    // Unread bytes of this body would be taken for the head of the next response, so the
    // connection is left and the download tries again.
    if (!request.supportsPersistentConnection() || !isBodyRead()) {
      return prepareForRetry(0);
    }
    // Inside a tunnel the requests go to the origin server, so the proxy is not passed on.
    const bool tunneled = resolveProxyMethod(request.getProtocol()) == ProxyMethod::TUNNEL;
    continueWith(std::make_unique<HttpRequestCommand>(*this, connection_,
                                                      tunneled ? nullptr : createProxyRequest()));
    return true;
  }
  if ((request.isKeepAliveEnabled() || request.isPipeliningEnabled()) && isBodyRead() &&
      connection_->isIdle()) {
    poolSocket(getSocket());
  }
  return DownloadCommand::prepareForNextSegment();
}

int64_t HttpDownloadCommand::getRequestEndOffset() const
{
  // endByte is inclusive, so a range that ends at 499 gives 500; the addition saturates instead of
  // overflowing at the largest offset.
  return range_.entityLength > 0 ? saturatingAdd<int64_t>(range_.endByte, 1) : 0;
}

bool HttpDownloadCommand::isBodyRead() const
{
  // With filters installed, the stored position counts their output and not the bytes received, so
  // the outermost filter has to tell whether the body has ended.
  if (const StreamFilter& head = getStreamFilter(); head.getDelegate() != nullptr) {
    return head.finished();
  }
  return getFileEntry()->gtoloff(getSegments().front()->getPositionToWrite()) ==
         getRequestEndOffset();
}

const Segment* HttpDownloadCommand::getPipelinedSegment() const
{
  return getRequest()->isPipeliningHint() ? response_->getHttpRequest().getSegment() : nullptr;
}

} // namespace korvo
