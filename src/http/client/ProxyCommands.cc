/*
 * Opens a tunnel through an HTTP proxy in two commands that share one HttpConnection.
 * ProxyRequestConnectChain makes the first, which sends the CONNECT request and queues the second;
 * that one waits for the reply and hands the connection to the continuation. The protocol steps
 * themselves are in sendTunnelRequest and receiveTunnelResponse, which are called again until they
 * return true or throw.
 */
#include "http/client/ProxyCommands.h"

#include "core/Exception.h"
#include "engine/connection/failure_texts.h"
#include "engine/loop/DownloadEngine.h"
#include "http/client/HttpConnection.h"
#include "http/message/HttpResponse.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/uri/Request.h"

namespace korvo {

bool sendTunnelRequest(HttpConnection& connection, std::shared_ptr<Request> target,
                       std::shared_ptr<Request> proxy, const Option& option)
{
  // An empty buffer is taken to mean that nothing has been asked yet. After a true result this
  // must not be called again for the same tunnel: the buffer is empty then too, and a second
  // CONNECT would go out.
  if (connection.sendBufferIsEmpty()) {
    auto request = std::make_unique<HttpRequest>(std::move(target));
    request->setUserAgent(option.get(PREF_USER_AGENT));
    request->setProxyRequest(std::move(proxy));
    connection.sendProxyRequest(std::move(request));
  } else {
    connection.sendPendingData();
  }
  return connection.sendBufferIsEmpty();
}

bool receiveTunnelResponse(HttpConnection& connection)
{
  const auto response = connection.receiveResponse();
  if (!response) {
    return false;
  }
  // Bytes that precede the TLS handshake would pass for the server's, though nothing vouches for
  // them.
  const bool forged =
      response->getHttpRequest().getRequest().getProtocol() == "https" && !connection.isIdle();
  // Any status but 200 counts as a refusal, even another 2xx such as 204.
  if (response->getStatusCode() != 200 || forged) {
    throw DlRetryEx(failure_texts::proxyFailed());
  }
  return true;
}

std::unique_ptr<Command> ProxyRequestConnectChain::run(const ConnectCommand& connection)
{
  return std::make_unique<ProxyRequestCommand>(connection, continuation_);
}

ProxyRequestCommand::ProxyRequestCommand(const ConnectCommand& previous,
                                         TunnelContinuation continuation)
    : HttpCommand(previous,
                  std::make_shared<HttpConnection>(previous.getCuid(), previous.getSocket()),
                  Await::WRITABLE),
      proxyRequest_(previous.getProxyRequest()), continuation_(continuation)
{}

bool ProxyRequestCommand::executeInternal()
{
  if (!sendTunnelRequest(*getHttpConnection(), getRequest(), proxyRequest_, getOption())) {
    return waitToSend();
  }
  getDownloadEngine().addCommand(
      std::make_unique<ProxyResponseCommand>(*this, getHttpConnection(), continuation_));
  return true;
}

bool ProxyResponseCommand::executeInternal()
{
  if (!receiveTunnelResponse(*getHttpConnection())) {
    return waitToReceive();
  }
  continueWith(continuation_(*this, getHttpConnection()));
  return true;
}

} // namespace korvo
