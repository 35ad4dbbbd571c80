#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "core/cuid.h"
#include "http/message/HttpHeaderProcessor.h"
#include "net/socket/SocketBuffer.h"

namespace korvo {

class HttpRequest;
class HttpResponse;
class Segment;
class SocketCore;
class SocketRecvBuffer;

/// The HTTP/1.1 messages of one connection: sends requests and pairs each response head with the
/// oldest unanswered one. Bodies stay in the receive buffer. The connection's commands share it.
class HttpConnection {
public:
  HttpConnection(cuid_t cuid, const std::shared_ptr<SocketCore>& socket);
  ~HttpConnection();

  // Both send what the socket takes now, and leave the rest to sendPendingData().
  void sendRequest(std::unique_ptr<HttpRequest> request);
  /// Sends the CONNECT form of `request`.
  void sendProxyRequest(std::unique_ptr<HttpRequest> request);

  void sendPendingData() { sendBuffer_.send(); }
  [[nodiscard]] bool sendBufferIsEmpty() const noexcept { return sendBuffer_.sendBufferIsEmpty(); }

  /// Null until a final (not 1xx) head is complete. Throws DlRetryEx when the server has closed the
  /// connection, and DlAbortEx on a malformed head.
  [[nodiscard]] std::unique_ptr<HttpResponse> receiveResponse();

  /// Reads from the socket if the receive buffer is empty. Throws DlRetryEx at the stream's end.
  void fillRecvBuffer();

  /// Whether an unanswered request asks for that piece.
  [[nodiscard]] bool isIssued(const Segment& segment) const;
  /// No request is unanswered and no received byte is left over.
  [[nodiscard]] bool isIdle() const noexcept;

  [[nodiscard]] const std::shared_ptr<SocketCore>& getSocket() const noexcept;
  [[nodiscard]] const std::shared_ptr<SocketRecvBuffer>& getSocketRecvBuffer() const noexcept
  {
    return recvBuffer_;
  }

  /// A message head without its credentials, cookies and URI passwords, for the log.
  [[nodiscard]] static std::string eraseConfidentialInfo(std::string_view head);

private:
  void send(std::unique_ptr<HttpRequest> request, std::string text);
  /// Null when the buffered bytes do not complete a head.
  std::unique_ptr<HttpHeader> parseBufferedHead();

  cuid_t cuid_;
  std::shared_ptr<SocketRecvBuffer> recvBuffer_;
  SocketBuffer sendBuffer_;
  std::deque<std::unique_ptr<HttpRequest>> outstanding_;
  HttpHeaderProcessor processor_{HttpHeaderProcessor::CLIENT_PARSER};
  /// The length of the 1xx heads that the oldest request has been answered with.
  size_t informationalLength_ = 0;
};

} // namespace korvo
