/*
 * Sends request texts over one socket and matches the heads that come back to the requests in the
 * order they were sent. A request joins outstanding_ when its text is handed to the send buffer
 * and leaves it when its final head is parsed, so that queue decides both the pairing and whether
 * the connection is idle. The parser takes only the bytes of a head out of the receive buffer; the
 * body stays there for the command that reads it next. Heads pass through a masking step on their
 * way to the log.
 */
#include "http/client/HttpConnection.h"

#include <algorithm>
#include <array>

#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/chars.h"
#include "core/text/fmt.h"
#include "core/text/strings.h"
#include "core/uri/uri.h"
#include "engine/connection/failure_texts.h"
#include "http/message/HttpResponse.h"
#include "net/socket/SocketCore.h"
#include "net/socket/SocketRecvBuffer.h"
#include "storage/segment/Segment.h"

namespace korvo {

namespace {

constexpr std::array<std::string_view, 4> CONFIDENTIAL_FIELDS{
    "Authorization:", "Proxy-Authorization:", "Cookie:", "Set-Cookie:"};

/// Masks the password of each URI in a line: a proxy's request target, a Location, a Link.
std::string maskPasswords(std::string_view line)
{
  // A location is one URI, even where it lacks its scheme or holds blanks.
  if (constexpr std::string_view LOCATION = "Location:"; util::istartsWith(line, LOCATION)) {
    // A field with no value gives npos here; the clamp to the line's length keeps substr() from
    // throwing.
    const size_t start = std::min(line.find_first_not_of(" \t", LOCATION.size()), line.size());
    // A location such as "//user:pw@host/" is given "http:" for the masking, and the append below
    // skips those five characters again.
    const std::string_view scheme = line.substr(start).starts_with("//") ? "http:" : "";
    const std::string masked = uri::maskPassword(std::string(scheme).append(line.substr(start)));
    return std::string(line.substr(0, start)).append(masked, scheme.size());
  }
  constexpr std::string_view WORD_ENDS = " \t\r<>";
  std::string masked;
  while (!line.empty()) {
    const std::string_view word = line.substr(0, line.find_first_of(WORD_ENDS, 1));
    const size_t start = std::min(word.find_first_not_of(WORD_ENDS), word.size());
    masked += word.substr(0, start);
    masked += word.find("//") == std::string_view::npos ? std::string(word.substr(start))
                                                        : uri::maskPassword(word.substr(start));
    line.remove_prefix(word.size());
  }
  return masked;
}

} // namespace

HttpConnection::HttpConnection(cuid_t cuid, const std::shared_ptr<SocketCore>& socket)
    : cuid_(cuid), recvBuffer_(std::make_shared<SocketRecvBuffer>(socket)), sendBuffer_(socket)
{}

HttpConnection::~HttpConnection() = default;

const std::shared_ptr<SocketCore>& HttpConnection::getSocket() const noexcept
{
  return recvBuffer_->getSocket();
}

void HttpConnection::sendRequest(std::unique_ptr<HttpRequest> request)
{
  std::string text = request->createRequest();
  send(std::move(request), std::move(text));
}

void HttpConnection::sendProxyRequest(std::unique_ptr<HttpRequest> request)
{
  std::string text = request->createProxyRequest();
  send(std::move(request), std::move(text));
}

void HttpConnection::send(std::unique_ptr<HttpRequest> request, std::string text)
{
  KV_LOG_INFO(_("CUID#%ld - Requesting:\n%s"), cuid_, eraseConfidentialInfo(text).c_str());
  sendBuffer_.pushStr(std::move(text));
  sendBuffer_.send();
  outstanding_.push_back(std::move(request));
}

std::unique_ptr<HttpResponse> HttpConnection::receiveResponse()
{
  if (outstanding_.empty()) {
    throw DlAbortEx(_("No HttpRequestEntry found."));
  }
  fillRecvBuffer();
  // One read can bring several heads. With a 100 and a 200 buffered, the first pass drops the 100
  // and leaves the request queued, and the second pairs the 200 with it.
  while (auto header = parseBufferedHead()) {
    // The length has to be taken before clear() resets the parser for the next head.
    informationalLength_ += processor_.getHeaderString().size();
    processor_.clear();
    if (header->getStatusCode() >= 200) {
      informationalLength_ = 0;
      auto request = std::move(outstanding_.front());
      outstanding_.pop_front();
      return std::make_unique<HttpResponse>(cuid_, std::move(request), std::move(header));
    }
    // Every read restarts the time-out, so nothing else would end an endless row of these.
    if (informationalLength_ > HttpHeaderProcessor::MAX_HEAD_LENGTH) {
      throw DlAbortEx("Too large HTTP header");
    }
  }
  return nullptr;
}

void HttpConnection::fillRecvBuffer()
{
  // Bytes left from an earlier read are used up first. A read of 0 bytes means the end of the
  // stream only if the socket waits for neither direction; otherwise there is just no data yet.
  if (recvBuffer_->bufferEmpty() && recvBuffer_->recv() == 0 && !getSocket()->wantRead() &&
      !getSocket()->wantWrite()) {
    throw DlRetryEx(failure_texts::unexpectedEof());
  }
}

std::unique_ptr<HttpHeader> HttpConnection::parseBufferedHead()
{
  const bool complete = processor_.parse(recvBuffer_->getBuffer());
  // Drained even when the head is incomplete, as the parser has taken in that part; the bytes
  // behind a complete head stay for the body.
  recvBuffer_->drain(processor_.getLastBytesProcessed());
  if (!complete) {
    return nullptr;
  }
  KV_LOG_INFO(_("CUID#%ld - Response received:\n%s"), cuid_,
              eraseConfidentialInfo(processor_.getHeaderString()).c_str());
  return processor_.getResult();
}

bool HttpConnection::isIssued(const Segment& segment) const
{
  // A request for the whole file has no segment and so never matches.
  return std::ranges::any_of(outstanding_, [&](const auto& request) {
    return request->getSegment() && request->getSegment()->getIndex() == segment.getIndex();
  });
}

bool HttpConnection::isIdle() const noexcept
{
  return outstanding_.empty() && recvBuffer_->bufferEmpty();
}

std::string HttpConnection::eraseConfidentialInfo(std::string_view head)
{
  std::string text;
  bool confidential = false;
  for (const std::string_view line : util::splitIter(head, '\n')) {
    // A folded field goes on in lines that start with a blank, so these are dropped along with the
    // value they belong to.
    if (confidential && util::isLws(line.front())) {
      continue;
    }
    const auto* const field =
        std::ranges::find_if(CONFIDENTIAL_FIELDS, [line](std::string_view name) {
          return util::istartsWith(line, name);
        });
    confidential = field != CONFIDENTIAL_FIELDS.end();
    // The name is written as the table spells it: "cookie: a=b" is logged as "Cookie: <snip>".
    text += confidential ? std::string(*field) + " <snip>" : maskPasswords(line);
    text += '\n';
  }
  return text;
}

} // namespace korvo
