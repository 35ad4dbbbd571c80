/*
 * Drives one remote-control connection through its phases, each a command that works on the same
 * shared HttpServer. The common execute() runs step() until the phase is over. A step that
 * succeeds normally queues its successor before it returns true, and a command that ends without a
 * successor ends the connection. The head command authenticates and chooses a route, the body
 * command runs the call and queues its response, and the response command sends it and may start
 * again with the next head. Between turns a command waits for socket events, unless input is
 * already buffered.
 */
#include "rpc/server/HttpServerCommands.h"

#include "core/Exception.h"
#include "core/codec/base64.h"
#include "core/crypto/MessageDigest.h"
#include "core/log/log.h"
#include "core/value/json.h"
#include "net/socket/SocketCore.h"
#include "options/Option.h"
#include "rpc/call/json_rpc.h"
#include "rpc/methods/RpcMethod.h"
#include "rpc/server/HttpServer.h"
#include "rpc/server/WebSocketCommands.h"

namespace korvo {

namespace {

using Status = HttpServer::Status;

// Counted per command, so the time starts afresh with each phase.
constexpr std::chrono::seconds IDLE_TIMEOUT{30};

/// RFC 6455, section 4.2.2
std::string createWebSocketAccept(const std::string& clientKey)
{
  // The key goes in as the text the client sent, without being decoded first. The client repeats
  // the computation and rejects the handshake if the results differ.
  return base64::encode(message_digest::sha1(clientKey + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"));
}

// Used for JSON-RPC replies only. XML-RPC answers a parsed request with 200 whatever the method's
// outcome.
Status toHttpStatus(rpc::RpcResponse::Code code)
{
  switch (code) {
  case rpc::RpcResponse::SUCCESS:
    return Status::OK;
  case rpc::RpcResponse::METHOD_FAILED:
  case rpc::RpcResponse::INVALID_REQUEST:
    return Status::BAD_REQUEST;
  // Codes without a case of their own count as a server error.
  default:
    return Status::INTERNAL_SERVER_ERROR;
  }
}

} // namespace

// ---- HttpConnectionCommand

HttpConnectionCommand::HttpConnectionCommand(cuid_t cuid, std::shared_ptr<HttpServer> server,
                                             DownloadEngine& engine)
    : Command(cuid), engine_(engine), server_(std::move(server)),
      watch_(engine, *this, server_->getSocket())
{
  // Nothing is watched yet, and the previous phase may have left input in the buffer, so the first
  // turn must not depend on a socket event.
  setStatus(STATUS_REALTIME_ONCE);
}

// Returning true ends the command, and false means that it has queued itself again. An exception
// from step() leaves no successor queued here, so the connection ends after the log entry.
bool HttpConnectionCommand::execute()
{
  if (engine_.isWindingDown()) {
    return true;
  }
  // An event restarts the idle clock before step() runs, even if the step then completes nothing.
  if (readEventEnabled() || writeEventEnabled()) {
    noteActivity();
  }
  try {
    if (step()) {
      return true;
    }
  } catch (const RecoverableException& ex) {
    logError(ex);
    return true;
  }
  // Checked after step(), so a phase that completes in this turn is never timed out. With the last
  // activity at second 10, the first unfinished turn at second 40 or later closes the connection.
  if (idleSince_.elapsed() >= IDLE_TIMEOUT) {
    logTimeout();
    return true;
  }
  waitForSocket();
  engine_.requeue(*this);
  return false;
}

void HttpConnectionCommand::waitForSocket()
{
  const SocketCore& socket = *server_->getSocket();
  // While sending, wait for one direction only. TLS may have to read before it can write, and
  // watching for writability as well would then wake the command again and again for nothing.
  if (!isReading()) {
    watch_.set(socket.wantRead(), !socket.wantRead());
    return;
  }
  // Reading is the normal wish here, but TLS may need to write before it can go on.
  watch_.set(true, socket.wantWrite());
  // The poll reports only what is still in the socket. Without this, a request that was read along
  // with the previous one would lie in the buffer until the peer sent more.
  if (server_->hasBufferedInput()) {
    setStatus(STATUS_REALTIME_ONCE);
    engine_.setNoWait(true);
  }
}

// ---- HttpServerCommand

bool HttpServerCommand::step()
{
  // Authentication comes before the other checks, so a client without valid credentials gets 401
  // even for an upgrade or an oversized body.
  HttpServer& server = getServer();
  if (!server.receiveRequest()) {
    return false;
  }
  const HttpHeader& head = server.getRequestHeader();
  // A browser sends no credentials with a preflight, and none runs a method.
  if (!server.authenticate() && head.getMethod() != "OPTIONS") {
    // The body is skipped here, and on a connection kept alive its bytes would be taken for the
    // next request head.
    server.disableKeepAlive();
    server.feedResponse(Status::UNAUTHORIZED, "WWW-Authenticate: Basic realm=\"korvo\"\r\n");
    handOver<HttpServerResponseCommand>();
  } else if (head.fieldContains(HttpHeader::UPGRADE, "websocket") &&
             head.fieldContains(HttpHeader::CONNECTION, "upgrade")) {
    answerWebSocketHandshake();
  } else if (server.getContentLength() >
             getEngine().getOption().getAsLLInt(PREF_RPC_MAX_REQUEST_SIZE)) {
    // No response is queued and no command follows, so the connection simply ends. A body of
    // exactly the permitted size still passes.
    KV_LOG_INFO("Request too long. ContentLength=%ld. See --rpc-max-request-size option to loose "
                "this limitation.",
                server.getContentLength());
  } else {
    handOver<HttpServerBodyCommand>();
  }
  return true;
}

// Checks method and key, then version, then path, and the first failure decides the status.
// Refusals share the ordinary response command at the end.
void HttpServerCommand::answerWebSocketHandshake() const
{
  HttpServer& server = getServer();
  const HttpHeader& head = server.getRequestHeader();
  const std::string& key = head.find(HttpHeader::SEC_WEBSOCKET_KEY);
  if (head.getMethod() != "GET" || key.empty()) {
    server.feedResponse(Status::BAD_REQUEST);
  } else if (head.find(HttpHeader::SEC_WEBSOCKET_VERSION) != "13") {
    server.feedResponse(Status::UPGRADE_REQUIRED, "Sec-WebSocket-Version: 13\r\n");
  } else if (head.getRequestPath() != "/jsonrpc") {
    server.feedResponse(Status::NOT_FOUND);
  } else {
    server.feedUpgradeResponse("websocket",
                               "Sec-WebSocket-Accept: " + createWebSocketAccept(key) + "\r\n");
    handOver<rpc::WebSocketResponseCommand>();
    // Skips the common handover below, as two commands would otherwise send on the same
    // connection.
    return;
  }
  handOver<HttpServerResponseCommand>();
}

void HttpServerCommand::logError(const RecoverableException& error) const
{
  KV_LOG_INFO_EX(error, "CUID#%ld - Error occurred while reading HTTP request", getCuid());
}

void HttpServerCommand::logTimeout() const
{
  KV_LOG_INFO("HTTP request timeout.");
}

// ---- HttpServerBodyCommand

bool HttpServerBodyCommand::step()
{
  HttpServer& server = getServer();
  // Even a request that will get 404 has its body read first, so that the next head starts at the
  // right byte.
  if (!server.receiveBody()) {
    return false;
  }
  switch (server.getRequestType()) {
  case HttpServer::REQUEST_XML_RPC:
    answerXmlRpc();
    break;
  case HttpServer::REQUEST_JSON_RPC:
    answerJsonRpc(server.takeJsonBody());
    break;
  case HttpServer::REQUEST_JSON_RPC_GET:
    answerJsonRpcGet();
    break;
  case HttpServer::REQUEST_NONE:
    if (server.getRequestHeader().getMethod() == "OPTIONS") {
      feedPreflightResponse();
    } else {
      server.feedResponse(Status::NOT_FOUND);
    }
    handOver<HttpServerResponseCommand>();
    break;
  }
  return true;
}

// Grants cross-origin access only if an origin is configured and the request has both preflight
// fields. Otherwise the reply is still 200, but lacks these permissions.
void HttpServerBodyCommand::feedPreflightResponse() const
{
  HttpServer& server = getServer();
  const HttpHeader& head = server.getRequestHeader();
  std::string fields;
  if (!server.getAllowOrigin().empty() && !head.find(HttpHeader::ORIGIN).empty() &&
      !head.find(HttpHeader::ACCESS_CONTROL_REQUEST_METHOD).empty()) {
    // The age is in seconds: 1728000 / 86400 = 20 days for which a browser may cache the answer,
    // though browsers may set a lower cap.
    fields = "Access-Control-Allow-Methods: POST, GET, OPTIONS\r\n"
             "Access-Control-Max-Age: 1728000\r\n";
    // The requested header names are echoed, so all of them are granted.
    if (const auto& names = head.find(HttpHeader::ACCESS_CONTROL_REQUEST_HEADERS); !names.empty()) {
      fields += "Access-Control-Allow-Headers: " + names + "\r\n";
    }
  }
  server.feedResponse(Status::OK, fields);
}

void HttpServerBodyCommand::answerXmlRpc() const
{
  HttpServer& server = getServer();
  if (auto request = server.takeXmlRpcBody()) {
    KV_LOG_INFO("Executing RPC method %s", request->methodName.c_str());
    // Look the method up by name before the request, and its name with it, is moved into
    // execute().
    const rpc::RpcMethod& method = rpc::getMethod(request->methodName);
    server.feedResponse(Status::OK, {},
                        rpc::toXml(method.execute(std::move(*request), getEngine())), "text/xml");
  } else {
    KV_LOG_INFO("CUID#%ld - Failed to parse XML-RPC request", getCuid());
    server.feedResponse(Status::BAD_REQUEST);
  }
  handOver<HttpServerResponseCommand>();
}

// Feeds the decoded query to a parser in one piece and then shares the POST path, including its
// handling of malformed input. The local `call` outlives the callback view passed on.
void HttpServerBodyCommand::answerJsonRpcGet() const
{
  const json::JsonGetParam call = json::decodeGetParams(getServer().getQuery());
  GenericParser<json::JsonParser> parser;
  parser.parseUpdate(call.request);
  answerJsonRpc(rpc::finishJson(parser), call.callback);
}

void HttpServerBodyCommand::answerJsonRpc(std::unique_ptr<ValueBase> message,
                                          std::string_view callback) const
{
  // Null is only logged here. It still goes on to rpc::answerJsonRpc(), which supplies the text
  // and code of the reply.
  if (!message) {
    KV_LOG_INFO("CUID#%ld - Failed to parse JSON-RPC request", getCuid());
  }
  rpc::JsonRpcReply reply = rpc::answerJsonRpc(std::move(message), getEngine());
  if (!callback.empty()) {
    // For JSONP the reply becomes a script: callback `cb` and text `{"id":1}` give `cb({"id":1})`.
    reply.text = std::string(callback) + '(' + reply.text + ')';
  }

  HttpServer& server = getServer();
  if (reply.code != rpc::RpcResponse::SUCCESS) {
    server.disableKeepAlive();
  }
  server.feedResponse(toHttpStatus(reply.code), {}, std::move(reply.text),
                      callback.empty() ? "application/json-rpc" : "text/javascript");
  // The response is already queued in the server, and only the command that sends it is held back.
  // That command is built now, so its idle clock runs during the delay.
  if (reply.delayed) {
    getEngine().addCommand(std::make_unique<DelayedCommand>(
        getEngine(), rpc::UNAUTHORIZED_REPLY_DELAY, makeNext<HttpServerResponseCommand>()));
  } else {
    handOver<HttpServerResponseCommand>();
  }
}

void HttpServerBodyCommand::logError(const RecoverableException& error) const
{
  KV_LOG_INFO_EX(error, "CUID#%ld - Error occurred while reading HTTP request body", getCuid());
}

void HttpServerBodyCommand::logTimeout() const
{
  KV_LOG_INFO("HTTP request body timeout.");
}

// ---- Responses

bool AbstractHttpServerResponseCommand::step()
{
  // Bytes taken by the socket count as activity, so a slow client is not cut off while it keeps
  // accepting data.
  if (getServer().sendResponse() > 0) {
    noteActivity();
  }
  if (!getServer().sendBufferIsEmpty()) {
    return false;
  }
  KV_LOG_INFO("CUID#%ld - HttpServer: all response transmitted.", getCuid());
  afterSend();
  return true;
}

void AbstractHttpServerResponseCommand::logError(const RecoverableException& error) const
{
  KV_LOG_INFO_EX(error, "CUID#%ld - Error occurred while transmitting response body.", getCuid());
}

void AbstractHttpServerResponseCommand::logTimeout() const
{
  KV_LOG_INFO("CUID#%ld - HttpServer: Timeout while transmitting response.", getCuid());
}

// Without a successor the connection ends with this command.
void HttpServerResponseCommand::afterSend()
{
  if (getServer().supportsPersistentConnection()) {
    KV_LOG_INFO("CUID#%ld - Persist connection.", getCuid());
    handOver<HttpServerCommand>();
  }
}

// ---- DelayedCommand

DelayedCommand::DelayedCommand(DownloadEngine& engine, std::chrono::seconds delay,
                               std::unique_ptr<Command> command)
    : TimeBasedCommand(command->getCuid(), engine, delay), command_(std::move(command))
{}

// This leaves command_ null, so it must run only once, which is why the command then marks itself
// as finished. If it is destroyed earlier, the held command goes with it.
void DelayedCommand::process()
{
  getDownloadEngine().addCommand(std::move(command_));
  getDownloadEngine().setNoWait(true);
  enableExit();
}

} // namespace korvo
