/*
 * Handles the server side of one HTTP connection: it reads a request, feeds the body to a parser
 * and queues the reply. receiveRequest() is called until it returns true, then receiveBody()
 * likewise, and then the take method that fits the request type. feedResponse() only fills the
 * send buffer and does not flush it. header_ and the byte counters describe the current request,
 * and the next one on the connection replaces them.
 */
#include "rpc/server/HttpServer.h"

#include "core/Exception.h"
#include "core/Immortal.h"
#include "core/codec/GZipEncoder.h"
#include "core/codec/base64.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "core/text/numbers.h"
#include "core/text/strings.h"
#include "core/time/Time.h"
#include "http/client/HttpConnection.h"
#include "net/socket/SocketCore.h"
#include "rpc/call/json_rpc.h"

namespace korvo {

namespace {

util::security::HMACResult keyedDigest(std::string_view text)
{
  // The key is random, made at the first call and kept for the process. Digests made at different
  // times can thus be compared, but not with those of another process.
  static Immortal<std::unique_ptr<util::security::HMAC>> hmac(util::security::HMAC::createRandom());
  return (*hmac)->getResult(text);
}

/// Beyond what any head may hold, the parameters of a call by GET begin with the token.
std::string hideSecrets(std::string_view head)
{
  constexpr std::string_view KEY = "params=";
  std::string text = HttpConnection::eraseConfidentialInfo(head);
  for (size_t at = text.find(KEY); at != std::string::npos; at = text.find(KEY, at)) {
    at += KEY.size();
    // In "params=abc&id=1" only "abc" is replaced. The search goes on from the inserted mark,
    // which does not contain KEY, so the loop ends. Without a delimiter the cut runs to the end of
    // the text.
    text.replace(at, text.find_first_of("& \t\r\n", at) - at, "<snip>");
  }
  return text;
}

int64_t parseContentLength(const std::string& text)
{
  // A missing field counts as 0, a request without a body. A negative number is refused, since
  // receiveBody() counts up from 0 to this value.
  const auto length = text.empty() ? 0 : util::parseLLIntNoThrow(text);
  if (!length || *length < 0) {
    throw DlAbortEx(fmt("Invalid Content-Length=%s", text.c_str()));
  }
  return *length;
}

const char* getStatusString(HttpServer::Status status)
{
  using enum HttpServer::Status;
  switch (status) {
  case OK:
    return "200 OK";
  case BAD_REQUEST:
    return "400 Bad Request";
  case UNAUTHORIZED:
    return "401 Unauthorized";
  case NOT_FOUND:
    return "404 Not Found";
  case UPGRADE_REQUIRED:
    return "426 Upgrade Required";
  case INTERNAL_SERVER_ERROR:
    break;
  }
  return "500 Internal Server Error";
}

} // namespace

HttpServer::HttpServer(std::shared_ptr<SocketCore> socket, bool secure)
    : socket_(std::move(socket)), recvBuffer_(socket_), sendBuffer_(socket_), secure_(secure)
{}

void HttpServer::setUsernamePassword(std::string_view username, std::string_view password)
{
  username_ = username.empty() ? std::nullopt : std::optional(keyedDigest(username));
  password_ = password.empty() ? std::nullopt : std::optional(keyedDigest(password));
}

bool HttpServer::hasBufferedInput() const
{
  // Bytes already read from the descriptor cause no new read event, so waiting for one alone could
  // leave them lying.
  return !recvBuffer_.bufferEmpty() || socket_->getRecvBufferedLength() > 0;
}

void HttpServer::fillRecvBuffer()
{
  // Reads only when the buffer is empty, so leftover input is used up first. Zero bytes mean the
  // end of the stream only if the socket wants neither to read nor to write; otherwise it is just
  // not ready.
  if (recvBuffer_.bufferEmpty() && recvBuffer_.recv() == 0 && !socket_->wantRead() &&
      !socket_->wantWrite()) {
    throw DlAbortEx(_("Got EOF from peer."));
  }
}

bool HttpServer::receiveRequest()
{
  if (secure_ && !socket_->tlsAccept()) {
    return false;
  }
  fillRecvBuffer();
  const bool complete = headerProcessor_.parse(recvBuffer_.getBuffer());
  // Takes out just the bytes that the head used; the start of the body may follow in the same
  // buffer.
  recvBuffer_.drain(headerProcessor_.getLastBytesProcessed());
  if (!complete) {
    return false;
  }
  header_ = headerProcessor_.getResult();
  KV_LOG_INFO("HTTP Server received request\n%s",
              hideSecrets(headerProcessor_.getHeaderString()).c_str());
  headerProcessor_.clear();
  setupResponseRecv();
  bodyConsumed_ = 0;
  contentLength_ = parseContentLength(header_->find(HttpHeader::CONTENT_LENGTH));
  return true;
}

void HttpServer::setupResponseRecv()
{
  // A parser left from an earlier request must go, because receiveBody() chooses by which one is
  // set.
  jsonParser_.reset();
  xmlParser_.reset();
  const std::string& method = header_->getMethod();
  const std::string_view path = createPath();
  if (method == "GET" && path == "/jsonrpc") {
    requestType_ = REQUEST_JSON_RPC_GET;
  } else if (method == "POST" && path == "/jsonrpc") {
    requestType_ = REQUEST_JSON_RPC;
    jsonParser_.emplace();
  } else if (method == "POST" && path == "/rpc") {
    requestType_ = REQUEST_XML_RPC;
    xmlRpcMachine_.reset();
    xmlParser_.emplace(xmlRpcMachine_);
  } else {
    // With no parser set, receiveBody() still takes the body out of the buffer, so that the next
    // request starts at the right byte.
    requestType_ = REQUEST_NONE;
    KV_LOG_INFO("Request path is invalid. Ignore the request body.");
  }
}

std::string_view HttpServer::createPath() const
{
  const std::string_view target = header_->getRequestPath();
  return target.substr(0, target.find_first_of("?#"));
}

std::string_view HttpServer::getQuery() const
{
  const std::string_view target = header_->getRequestPath();
  // For "/jsonrpc?id=1#x" this gives "?id=1", with the question mark, and createPath() gives
  // "/jsonrpc".
  return target.substr(0, target.find('#')).substr(createPath().size());
}

bool HttpServer::authenticate() const
{
  if (!username_) {
    return true;
  }
  const auto [scheme, encoded] = util::divide(header_->find(HttpHeader::AUTHORIZATION), ' ');
  if (scheme != "Basic") {
    return false;
  }
  // "Basic dTpw" decodes to "u:p", so "u" and "p" are digested and compared with the stored
  // digests.
  const std::string credentials = base64::decode(encoded);
  const auto [username, password] = util::divide(credentials, ':', false);
  return keyedDigest(username) == *username_ && (!password_ || keyedDigest(password) == *password_);
}

bool HttpServer::receiveBody()
{
  // Without this, a request that has no body would wait for input that need not come.
  if (bodyConsumed_ == contentLength_) {
    return true;
  }
  fillRecvBuffer();
  // Cut at the end of the body: with a length of 10, 4 consumed and 20 buffered, the chunk has 6
  // bytes and 14 stay for the next request.
  const std::string_view chunk =
      asChars(recvBuffer_.getBuffer())
          .substr(0, static_cast<size_t>(contentLength_ - bodyConsumed_));
  // A parser keeps its error until the body is taken.
  if (jsonParser_) {
    jsonParser_->parseUpdate(chunk);
  } else if (xmlParser_) {
    xmlParser_->parseUpdate(chunk);
  }
  recvBuffer_.drain(chunk.size());
  bodyConsumed_ += std::ssize(chunk);
  return bodyConsumed_ == contentLength_;
}

// Valid only for a request that was set up with a JSON parser, once receiveBody() has returned
// true.
std::unique_ptr<ValueBase> HttpServer::takeJsonBody()
{
  return rpc::finishJson(*jsonParser_);
}

std::optional<rpc::RpcRequest> HttpServer::takeXmlRpcBody()
{
  if (xmlParser_->parseFinal() < 0) {
    return std::nullopt;
  }
  return xmlRpcMachine_.getResult();
}

void HttpServer::feedResponse(Status status, std::string_view extraFields, std::string body,
                              std::string_view contentType)
{
  const bool compressed = header_->fieldContains(HttpHeader::ACCEPT_ENCODING, "gzip");
  if (compressed && !body.empty()) {
    // Comes before the head is written, because Content-Length must count the compressed bytes.
    body = GZipEncoder().write(body).str();
  }

  std::string head = std::string("HTTP/1.1 ") + getStatusString(status) + "\r\n";
  const auto addField = [&](std::string_view name, std::string_view value) {
    if (!value.empty()) {
      head.append(name).append(": ").append(value).append("\r\n");
    }
  };
  const std::string now = Time().toHTTPDate();
  addField("Date", now);
  addField("Content-Length", util::uitos(body.size()));
  addField("Expires", now);
  addField("Cache-Control", "no-cache");
  addField("Content-Type", contentType);
  addField("Access-Control-Allow-Origin", allowOrigin_);
  addField("Content-Encoding", compressed ? "gzip" : "");
  // HTTP/1.1 keeps connections open by default, so only closing has to be announced.
  addField("Connection", supportsPersistentConnection() ? "" : "close");
  // `extraFields` must end each of its lines with CRLF, since just the blank line is added here.
  head.append(extraFields).append("\r\n");

  KV_LOG_DEBUG("HTTP Server sends response:\n%s", head.c_str());
  sendBuffer_.pushStr(std::move(head));
  sendBuffer_.pushStr(std::move(body));
}

void HttpServer::feedUpgradeResponse(std::string_view protocol, std::string_view extraFields)
{
  std::string head = "HTTP/1.1 101 Switching Protocols\r\nUpgrade: ";
  head.append(protocol).append("\r\nConnection: Upgrade\r\n").append(extraFields).append("\r\n");
  KV_LOG_DEBUG("HTTP Server sends upgrade response:\n%s", head.c_str());
  sendBuffer_.pushStr(std::move(head));
}

bool HttpServer::supportsPersistentConnection() const
{
  // Before the first request header_ is null and the answer is false.
  return keepAlive_ && header_ && header_->isKeepAlive();
}

} // namespace korvo
