/*
 * Chooses how an HTTP request reaches its server and creates the command that runs next. A pooled
 * socket leads straight to the request command. A new connection is given a chain object, which
 * supplies the follow-up command once the socket is connected: the request itself, or first the
 * exchange that opens a proxy's tunnel.
 */
#include "http/client/HttpInitiateConnectionCommand.h"

#include "engine/connection/ConnectCommand.h"
#include "http/client/HttpConnection.h"
#include "http/client/HttpRequestCommand.h"
#include "http/client/ProxyCommands.h"
#include "storage/uri/Request.h"

namespace korvo {

namespace {

// Wraps the connected socket in a new HttpConnection and hands on the proxy, which is null for a
// direct connection.
class HttpRequestConnectChain final : public ControlChain {
public:
  std::unique_ptr<Command> run(const ConnectCommand& connection) override
  {
    return std::make_unique<HttpRequestCommand>(
        connection, std::make_shared<HttpConnection>(connection.getCuid(), connection.getSocket()),
        connection.getProxyRequest());
  }
};

// Keeps the connection that opened the tunnel, but passes no proxy, since requests now address the
// origin server.
std::unique_ptr<Command> requestThroughTunnel(const AbstractCommand& previous,
                                              const std::shared_ptr<HttpConnection>& tunnel)
{
  return std::make_unique<HttpRequestCommand>(previous, tunnel, nullptr);
}

} // namespace

std::unique_ptr<Command> HttpInitiateConnectionCommand::createNextCommand(
    const std::string& hostname, const std::string& addr, uint16_t port,
    const std::vector<std::string>& resolvedAddresses, const std::shared_ptr<Request>& proxyRequest)
{
  const bool tunneled = isTunneled(proxyRequest);
  if (const auto pooled = popPooledSocket(resolvedAddresses, proxyRequest.get())) {
    setConnectedAddrInfo(hostname, *pooled->socket);
    // A pooled tunnel is already open, so no CONNECT is sent again.
    return std::make_unique<HttpRequestCommand>(
        *this, std::make_shared<HttpConnection>(getCuid(), pooled->socket),
        tunneled ? nullptr : proxyRequest);
  }
  if (tunneled) {
    return startConnect(hostname, addr, port, proxyRequest,
                        std::make_unique<ProxyRequestConnectChain>(requestThroughTunnel));
  }
  return startConnect(hostname, addr, port, proxyRequest,
                      std::make_unique<HttpRequestConnectChain>());
}

bool HttpInitiateConnectionCommand::isTunneled(const std::shared_ptr<Request>& proxyRequest) const
{
  return proxyRequest && resolveProxyMethod(getRequest()->getProtocol()) == ProxyMethod::TUNNEL;
}

} // namespace korvo
