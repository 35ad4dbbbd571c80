/*
 * Writes the requests for a connection and then hands it to the command that reads the responses.
 * The work is spread over repeated runs: while the handshake or the send buffer is unfinished, the
 * command queues itself again, and each run picks up from the state of the socket and buffer.
 * Without segments it sends one request for the whole file, and otherwise one per segment that is
 * not yet asked for.
 */
#include "http/client/HttpRequestCommand.h"

#include <algorithm>

#include "core/io/File.h"
#include "core/time/Time.h"
#include "engine/connection/download_setup.h"
#include "engine/group/RequestGroup.h"
#include "engine/loop/DownloadEngine.h"
#include "http/client/HttpConnection.h"
#include "http/client/HttpResponseCommand.h"
#include "http/message/HttpRequest.h"
#include "net/socket/SocketCore.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/model/DownloadContext.h"
#include "storage/model/FileEntry.h"
#include "storage/piece/PieceStorage.h"
#include "storage/segment/Segment.h"
#include "storage/uri/Request.h"

namespace korvo {

HttpRequestCommand::HttpRequestCommand(const AbstractCommand& previous,
                                       std::shared_ptr<HttpConnection> connection,
                                       std::shared_ptr<Request> proxyRequest)
    : HttpCommand(previous, std::move(connection), Await::WRITABLE),
      proxyRequest_(std::move(proxyRequest))
{}

bool HttpRequestCommand::isConnectionIdle() const
{
  return getHttpConnection()->isIdle();
}

bool HttpRequestCommand::executeInternal()
{
  HttpConnection& connection = *getHttpConnection();
  // Unsent bytes mean that the requests were already created in an earlier run, so they are only
  // flushed; going on to the branches below would create requests anew.
  if (!connection.sendBufferIsEmpty()) {
    connection.sendPendingData();
  } else if (getRequest()->getProtocol() == "https" &&
             !getSocket()->tlsConnect(getRequest()->getHost())) {
    return waitToSend();
  } else if (getSegments().empty()) {
    sendFirstRequest();
  } else {
    sendSegmentRequests();
  }
  if (!connection.sendBufferIsEmpty()) {
    return waitToSend();
  }
  // Reached only when all request bytes have been handed to the socket. Returning true ends this
  // command, and the new one carries on with the same connection.
  getDownloadEngine().addCommand(std::make_unique<HttpResponseCommand>(*this, getHttpConnection()));
  return true;
}

void HttpRequestCommand::sendFirstRequest()
{
  auto request = createHttpRequest();
  if (getOption().getAsBool(PREF_CONDITIONAL_GET) && getRequest()->getProtocol() != "ftp") {
    const File file(download_setup::expectedPath(*getFileEntry(), *getRequest(), getOption()));
    // A control file marks a download that is only partly there, and "not modified" would be no
    // use for that, so the date is sent only without one.
    if (file.exists() && !download_setup::hasControlFile(file.getPath())) {
      request->setIfModifiedSinceHeader(file.getModifiedTime().toHTTPDate());
    }
  }
  getHttpConnection()->sendRequest(std::move(request));
}

void HttpRequestCommand::sendSegmentRequests()
{
  for (const auto& segment : getSegments()) {
    // A pipelined connection comes back here with some requests still unanswered, and those must
    // not be sent twice.
    if (!getHttpConnection()->isIssued(*segment)) {
      auto request = createHttpRequest();
      request->setSegment(getFileEntry(), segment);
      request->setEndOffsetLimit(findEndOffset(*segment));
      getHttpConnection()->sendRequest(std::move(request));
    }
  }
}

std::unique_ptr<HttpRequest> HttpRequestCommand::createHttpRequest() const
{
  const Option& option = getOption();
  auto request = std::make_unique<HttpRequest>(getRequest());
  request->setUserAgent(option.get(PREF_USER_AGENT));
  request->addHeader(option.get(PREF_HEADER));
  request->setCookieStorage(getDownloadEngine().getCookieStorage());
  request->setAuthConfigFactory(getDownloadEngine().getAuthConfigFactory(), option);
  request->setProxyRequest(proxyRequest_);
  request->setMetalinkAccepted(getDownloadContext().getAcceptMetalink());
  request->setWantDigestDisabled(option.getAsBool(PREF_NO_WANT_DIGEST_HEADER));
  request->setGzipAccepted(option.getAsBool(PREF_HTTP_ACCEPT_GZIP));
  request->setNoCacheRequested(option.getAsBool(PREF_HTTP_NO_CACHE));
  return request;
}

/// Where the run of free pieces behind `segment` ends, as an offset in the file; 0 for no end.
int64_t HttpRequestCommand::findEndOffset(const Segment& segment) const
{
  if (getRequest()->getProtocol() == "ftp" || getRequestGroup().getTotalLength() <= 0) {
    return 0;
  }
  // The index is made a 64-bit number before the multiplication below, as the product can exceed
  // 32 bits.
  const auto nextUsed =
      static_cast<int64_t>(getPieceStorage()->getNextUsedIndex(segment.getIndex()));
  const FileEntry& file = *getFileEntry();
  // With segments of 1024 bytes and the next used index 5, the run ends at offset 5120. In a file
  // of 5000 bytes that starts the download, the minimum cuts this to 5000.
  return std::min(file.getLength(), file.gtoloff(nextUsed * segment.getSegmentLength()));
}

} // namespace korvo
