#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/crypto/HMAC.h"
#include "core/value/GenericParser.h"
#include "core/value/JsonParser.h"
#include "core/value/XmlParser.h"
#include "http/message/HttpHeader.h"
#include "http/message/HttpHeaderProcessor.h"
#include "net/socket/SocketBuffer.h"
#include "net/socket/SocketRecvBuffer.h"
#include "rpc/call/XmlRpcRequestParserStateMachine.h"

namespace korvo {

class SocketCore;

/// The server's side of one HTTP connection. It reads and writes when it is told to, and is handed
/// from command to command, from one request to the next.
///
/// A body is parsed as it arrives and never kept whole. Reading and sending throw a
/// RecoverableException when the peer has gone or speaks no HTTP.
class HttpServer {
public:
  enum RequestType { REQUEST_NONE, REQUEST_XML_RPC, REQUEST_JSON_RPC, REQUEST_JSON_RPC_GET };

  enum class Status {
    OK = 200,
    BAD_REQUEST = 400,
    UNAUTHORIZED = 401,
    NOT_FOUND = 404,
    UPGRADE_REQUIRED = 426,
    INTERNAL_SERVER_ERROR = 500,
  };

  HttpServer(std::shared_ptr<SocketCore> socket, bool secure);

  /// With an empty `username` every request is authentic, and with an empty `password` any password
  /// will do. Only keyed digests of the two are kept.
  void setUsernamePassword(std::string_view username, std::string_view password);
  void setAllowOrigin(std::string origin) { allowOrigin_ = std::move(origin); }
  [[nodiscard]] const std::string& getAllowOrigin() const noexcept { return allowOrigin_; }

  [[nodiscard]] const std::shared_ptr<SocketCore>& getSocket() const noexcept { return socket_; }
  /// Bytes that were read from the socket already, so that no event will announce them.
  [[nodiscard]] bool hasBufferedInput() const;

  /// Goes on with the TLS handshake, if any, and the next request head; true once that is complete.
  bool receiveRequest();

  // These concern the request whose head was received last.

  [[nodiscard]] const HttpHeader& getRequestHeader() const noexcept { return *header_; }
  [[nodiscard]] RequestType getRequestType() const noexcept { return requestType_; }
  [[nodiscard]] int64_t getContentLength() const noexcept { return contentLength_; }
  /// With its "?", or empty.
  [[nodiscard]] std::string_view getQuery() const;
  /// HTTP Basic authentication (RFC 7617).
  [[nodiscard]] bool authenticate() const;
  /// True once the whole body has been read.
  bool receiveBody();
  /// The complete body of a REQUEST_JSON_RPC; null if it is malformed.
  [[nodiscard]] std::unique_ptr<ValueBase> takeJsonBody();
  /// The complete body of a REQUEST_XML_RPC; nothing if it is malformed.
  [[nodiscard]] std::optional<rpc::RpcRequest> takeXmlRpcBody();

  /// Queues a response, compressed if the client accepts that. Each of the `extraFields` ends in
  /// CR LF.
  void feedResponse(Status status, std::string_view extraFields = {}, std::string body = {},
                    std::string_view contentType = {});
  void feedUpgradeResponse(std::string_view protocol, std::string_view extraFields);
  /// Returns how many of the queued bytes the socket took.
  size_t sendResponse() { return sendBuffer_.send(); }
  [[nodiscard]] bool sendBufferIsEmpty() const noexcept { return sendBuffer_.sendBufferIsEmpty(); }

  void disableKeepAlive() noexcept { keepAlive_ = false; }
  [[nodiscard]] bool supportsPersistentConnection() const;

private:
  void fillRecvBuffer();
  void setupResponseRecv();
  [[nodiscard]] std::string_view createPath() const;

  std::shared_ptr<SocketCore> socket_;
  SocketRecvBuffer recvBuffer_;
  SocketBuffer sendBuffer_;
  HttpHeaderProcessor headerProcessor_{HttpHeaderProcessor::SERVER_PARSER};
  std::unique_ptr<HttpHeader> header_;
  int64_t contentLength_ = 0;
  int64_t bodyConsumed_ = 0;
  RequestType requestType_ = REQUEST_NONE;
  std::optional<GenericParser<json::JsonParser>> jsonParser_;
  rpc::XmlRpcRequestParserStateMachine xmlRpcMachine_;
  std::optional<xml::XmlParser> xmlParser_;
  std::optional<util::security::HMACResult> username_;
  std::optional<util::security::HMACResult> password_;
  std::string allowOrigin_;
  bool keepAlive_ = true;
  bool secure_;
};

} // namespace korvo
