/*
 * Chooses how an FTP request reaches its server and creates the command that carries on from
 * there. An HTTP proxy that is not tunneled through is left to the base class. Otherwise a
 * matching pooled connection is preferred, and it enters the negotiation after the login. Failing
 * that, a new connection is started, and a control chain creates the negotiation command at the
 * greeting once the connection or the tunnel is up.
 */
#include "ftp/FtpInitiateConnectionCommand.h"

#include "engine/connection/ConnectCommand.h"
#include "engine/group/RequestGroup.h"
#include "engine/loop/DownloadEngine.h"
#include "ftp/FtpConnection.h"
#include "ftp/FtpNegotiationCommand.h"
#include "http/auth/AuthConfigFactory.h"
#include "http/client/HttpConnection.h"
#include "http/client/ProxyCommands.h"
#include "net/socket/SocketRecvBuffer.h"
#include "storage/uri/Request.h"

namespace korvo {

namespace {

// Without matching credentials the login carries a default AuthConfig. The transfer type comes
// from the group's options.
FtpLogin loginFor(const AbstractCommand& command)
{
  const Option& option = *command.getRequestGroup().getOption();
  AuthConfigFactory& factory = command.getDownloadEngine().getAuthConfigFactory();
  return {factory.createAuthConfig(*command.getRequest(), option).value_or(AuthConfig{}), option};
}

// `received` holds bytes that were read past the proxy's reply. They seed the new connection's
// buffer, because the socket will not deliver them again.
std::unique_ptr<Command> awaitGreeting(const AbstractCommand& previous, std::string_view received)
{
  return std::make_unique<FtpNegotiationCommand>(
      previous,
      std::make_shared<FtpConnection>(previous.getCuid(), previous.getSocket(), loginFor(previous),
                                      received),
      FtpNegotiationCommand::SEQ_RECV_GREETING);
}

// Runs when a direct connection has been started. Nothing has been read from it, so the
// negotiation begins with an empty buffer.
class FtpNegotiationConnectChain final : public ControlChain {
public:
  std::unique_ptr<Command> run(const ConnectCommand& connection) override
  {
    return awaitGreeting(connection, {});
  }
};

/// The server speaks first, so its greeting may have come in one read with the proxy's reply.
std::unique_ptr<Command> negotiateThroughTunnel(const AbstractCommand& previous,
                                                const std::shared_ptr<HttpConnection>& tunnel)
{
  // The FtpConnection copies these bytes into its own string, so the view need not outlive the
  // tunnel.
  return awaitGreeting(previous, asChars(tunnel->getSocketRecvBuffer()->getBuffer()));
}

} // namespace

std::unique_ptr<Command> FtpInitiateConnectionCommand::createNextCommand(
    const std::string& hostname, const std::string& addr, uint16_t port,
    const std::vector<std::string>& resolvedAddresses, const std::shared_ptr<Request>& proxyRequest)
{
  // The proxy is asked for the URI over HTTP, hence the GET method and the base class's
  // connection.
  if (proxyRequest && !isTunneled(proxyRequest)) {
    getRequest()->setMethod(Request::METHOD_GET);
    return HttpInitiateConnectionCommand::createNextCommand(hostname, addr, port, resolvedAddresses,
                                                            proxyRequest);
  }
  // Needed before the pool is searched: a pooled connection must match in user, password and
  // transfer type.
  FtpLogin login = loginFor(*this);
  if (auto pooled = popPooledSocket(resolvedAddresses, proxyRequest.get(), login.toPoolLogin())) {
    setConnectedAddrInfo(hostname, *pooled->socket);
    auto connection = std::make_shared<FtpConnection>(getCuid(), pooled->socket, std::move(login));
    // The pool keeps the login's starting directory with the socket, as poolConnection() stored
    // it. Restoring it here saves another PWD.
    connection->setBaseWorkingDir(std::move(pooled->options));
    return std::make_unique<FtpNegotiationCommand>(*this, connection,
                                                   FtpNegotiationCommand::SEQ_SEND_CWD_PREP);
  }
  if (proxyRequest) {
    // The tunnel is asked for the FTP server's host and port. negotiateThroughTunnel() takes over
    // when the proxy has agreed.
    return startConnect(hostname, addr, port, proxyRequest,
                        std::make_unique<ProxyRequestConnectChain>(negotiateThroughTunnel));
  }
  return startConnect(hostname, addr, port, nullptr,
                      std::make_unique<FtpNegotiationConnectChain>());
}

} // namespace korvo
