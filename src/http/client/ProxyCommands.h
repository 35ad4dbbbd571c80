#pragma once

#include <memory>

#include "engine/connection/ConnectCommand.h"
#include "http/client/HttpCommand.h"

// The two steps that open a tunnel through an HTTP proxy (RFC 9110, 9.3.6), for any protocol.

namespace korvo {

/// Makes a protocol's first command on an open tunnel. What arrived behind the proxy's reply is in
/// the receive buffer of `tunnel`.
using TunnelContinuation = std::unique_ptr<Command> (*)(
    const AbstractCommand& previous, const std::shared_ptr<HttpConnection>& tunnel);

/// Asks a freshly connected proxy for a tunnel to the request's host and port.
class ProxyRequestConnectChain final : public ControlChain {
public:
  explicit ProxyRequestConnectChain(TunnelContinuation continuation) : continuation_(continuation)
  {}

  [[nodiscard]] std::unique_ptr<Command> run(const ConnectCommand& connection) override;

private:
  TunnelContinuation continuation_;
};

/// Sends the CONNECT request.
class ProxyRequestCommand final : public HttpCommand {
public:
  ProxyRequestCommand(const ConnectCommand& previous, TunnelContinuation continuation);

private:
  bool executeInternal() override;

  std::shared_ptr<Request> proxyRequest_;
  TunnelContinuation continuation_;
};

/// Reads the proxy's reply.
class ProxyResponseCommand final : public HttpCommand {
public:
  ProxyResponseCommand(const AbstractCommand& previous, std::shared_ptr<HttpConnection> connection,
                       TunnelContinuation continuation)
      : HttpCommand(previous, std::move(connection)), continuation_(continuation)
  {}

private:
  bool executeInternal() override;

  TunnelContinuation continuation_;
};

/// Sends a CONNECT request for `target`, or what is left of it. True once all of it has gone.
bool sendTunnelRequest(HttpConnection& connection, std::shared_ptr<Request> target,
                       std::shared_ptr<Request> proxy, const Option& option);

/// True once the tunnel is open. Throws DlRetryEx when the proxy refuses.
bool receiveTunnelResponse(HttpConnection& connection);

} // namespace korvo
