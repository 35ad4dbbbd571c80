// The steps of FtpNegotiationCommand that open the data connection.

#include "core/Exception.h"
#include "core/address/Endpoint.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "core/uri/uri.h"
#include "engine/connection/failure_texts.h"
#include "engine/group/RequestGroup.h"
#include "engine/loop/DownloadEngine.h"
#include "ftp/FtpNegotiationCommand.h"
#include "ftp/ftp_reply.h"
#include "http/client/HttpConnection.h"
#include "http/client/ProxyCommands.h"
#include "net/socket/SocketCore.h"
#include "storage/uri/Request.h"

namespace korvo {

namespace {

/// The target of the CONNECT request for a data connection.
std::shared_ptr<Request> createDataRequest(const Request& control, uint16_t dataPort)
{
  // The host stays that of the control connection, and only the port comes from the passive reply.
  // With `dataPort` 5001 the proxy is asked for port 5001 on that same host.
  uri::UriStruct parts;
  parts.protocol = "ftp";
  parts.host = control.getHost();
  parts.port = dataPort;
  parts.ipv6Literal = control.isIPv6LiteralAddress();
  auto request = std::make_shared<Request>();
  if (!request->setUri(uri::construct(parts))) {
    throw DlRetryEx("Something wrong with FTP URI");
  }
  return request;
}

// Compares addresses without ports, because a data connection does not come from the port of the
// control connection. A failed lookup counts as a mismatch, so the caller treats the connection as
// a stranger's.
bool isFromPeerOf(const SocketCore& accepted, const SocketCore& control)
{
  try {
    return accepted.getPeerInfo().addr == control.getPeerInfo().addr;
  } catch (const RecoverableException&) {
    // Reset before it could be asked.
    return false;
  }
}

} // namespace

bool FtpNegotiationCommand::prepareDataConnection()
{
  setReadCheckSocket(getSocket());
  const bool ipv6 = getSocket()->getAddressFamily() == AF_INET6;
  // PASV and PORT can only express IPv4 addresses, so an IPv6 control connection starts with the
  // extended commands. If they are refused, recvEpsv() and recvEprt() still try the older ones.
  if (getOption().getAsBool(PREF_FTP_PASV)) {
    return goOn(ipv6 ? SEQ_SEND_EPSV : SEQ_SEND_PASV);
  }
  return listenForData(ipv6 ? SEQ_SEND_EPRT : SEQ_SEND_PORT);
}

bool FtpNegotiationCommand::listenForData(Seq next)
{
  // The socket has to exist before EPRT or PORT can announce its port. After a refused EPRT this
  // replaces the earlier listening socket with a new one.
  serverSocket_ = getFtpConnection()->createServerSocket();
  return goOn(next);
}

bool FtpNegotiationCommand::recvEprt(const FtpReply& reply)
{
  return reply.status == 200 ? goOn(SEQ_SEND_REST) : listenForData(SEQ_SEND_PORT);
}

bool FtpNegotiationCommand::recvEpsv(const FtpReply& reply)
{
  return reply.status == 229 ? preparePasvConnect(ftp::parseEpsvReply(reply.text))
                             : goOn(SEQ_SEND_PASV);
}

bool FtpNegotiationCommand::recvPasv(const FtpReply& reply)
{
  // PASV is the last passive variant, so unlike in recvEpsv() a refusal has nothing to fall back
  // on.
  if (reply.status != 227) {
    ftp::throwUnexpectedStatus(reply.status);
  }
  return preparePasvConnect(ftp::parsePasvReply(reply.text));
}

bool FtpNegotiationCommand::preparePasvConnect(uint16_t port)
{
  dataPort_ = port;
  // The next steps wait for the proxy's address or for the data socket, not for a reply, so the
  // control socket is not watched until REST.
  disableReadCheckSocket();
  if (isProxyDefined()) {
    return goOn(SEQ_RESOLVE_PROXY);
  }
  connectDataSocket(getSocket()->getPeerInfo().addr, port, false);
  sequence_ = SEQ_SEND_REST_PASV;
  return false;
}

void FtpNegotiationCommand::connectDataSocket(const std::string& addr, uint16_t port,
                                              bool tcpNodelay)
{
  KV_LOG_INFO(_("CUID#%ld - Connecting to %s:%d"), getCuid(), addr.c_str(), port);
  dataSocket_ = std::make_shared<SocketCore>();
  dataSocket_->establishConnection(addr, port, tcpNodelay);
  setWriteCheckSocket(dataSocket_);
}

bool FtpNegotiationCommand::resolveProxy()
{
  const auto proxy = createProxyRequest();
  if (!proxy) {
    throw DlRetryEx(failure_texts::proxyFailed());
  }
  std::vector<std::string> addresses;
  // An empty address leaves `sequence_` as it is, so this step runs again the next time the
  // command is executed.
  if (auto addr = resolveHostname(addresses, proxy->getHost(), proxy->getPort()); !addr.empty()) {
    connectToProxy(std::move(addr), proxy->getPort());
    proxyRequest_ = proxy;
    sequence_ = SEQ_SEND_TUNNEL_REQUEST;
  }
  return false;
}

void FtpNegotiationCommand::connectToProxy(std::string addr, uint16_t port)
{
  proxyAddr_ = std::move(addr);
  connectDataSocket(proxyAddr_, port, true);
  // The HttpConnection is tied to one socket, so each connect needs a new one. With the old one,
  // the CONNECT request would go to the socket that failed.
  tunnel_ = std::make_unique<HttpConnection>(getCuid(), dataSocket_);
}

/// True when the connect has failed and another address of the proxy is being tried.
bool FtpNegotiationCommand::retryFailedProxyConnect()
{
  const std::string error = dataSocket_->getSocketError();
  if (error.empty()) {
    return false;
  }
  DownloadEngine& engine = getDownloadEngine();
  const std::string& host = proxyRequest_->getHost();
  const uint16_t port = proxyRequest_->getPort();
  // The failed address is marked before the cache is asked, so that the cache can offer a
  // different one. When none is left, the host's entry is dropped and the socket's error is
  // reported.
  engine.markBadIPAddress(host, proxyAddr_, port);
  std::string nextAddr = engine.findCachedIPAddress(host, port);
  if (nextAddr.empty()) {
    engine.removeCachedIPAddress(host, port);
    throw DlRetryEx(failure_texts::connectFailed(error));
  }
  KV_LOG_INFO(_("CUID#%ld - Could not to connect to %s:%u. Trying another address"), getCuid(),
              proxyAddr_.c_str(), port);
  connectToProxy(std::move(nextAddr), port);
  return true;
}

bool FtpNegotiationCommand::sendTunnelRequest()
{
  // The outcome of the connect is checked before anything is written. After a retry `sequence_` is
  // unchanged, so the next run checks the new socket. The `korvo::` is needed because this method
  // hides the free function of the same name.
  if (!retryFailedProxyConnect() &&
      korvo::sendTunnelRequest(*tunnel_, createDataRequest(*getRequest(), dataPort_), proxyRequest_,
                               getOption())) {
    disableWriteCheckSocket();
    setReadCheckSocket(dataSocket_);
    sequence_ = SEQ_RECV_TUNNEL_RESPONSE;
  }
  return false;
}

bool FtpNegotiationCommand::sendRestPasv()
{
  // Before RETR the server has nothing to send, so this is an error or a close.
  if (dataSocket_->isReadable()) {
    throw DlAbortEx(failure_texts::connectFailed(dataSocket_->getSocketError()),
                    error_code::FTP_PROTOCOL_ERROR);
  }
  setReadCheckSocket(getSocket());
  return goOn(SEQ_SEND_REST);
}

bool FtpNegotiationCommand::beginWaitConnection()
{
  setReadCheckSocket(serverSocket_);
  // waitConnection() measures the whole wait from here, however many strangers connect in the
  // meantime.
  waitStart_ = global::wallclock();
  sequence_ = SEQ_WAIT_CONNECTION;
  return false;
}

bool FtpNegotiationCommand::waitConnection()
{
  auto accepted = serverSocket_->acceptConnection();
  // Behind a proxy the server's address is not known.
  if (isProxyDefined() || isFromPeerOf(*accepted, *getSocket())) {
    dataSocket_ = std::move(accepted);
    return startDownload();
  }
  // A stranger neither supplies the file nor extends the wait.
  const auto left = getRequestGroup().getTimeout() - waitStart_.elapsed();
  if (left <= std::chrono::seconds::zero()) {
    throw DlRetryEx(_("Timeout."), error_code::TIME_OUT);
  }
  // Rounds up so that a remainder below one second does not become zero. With a timeout of 60
  // seconds and 57.7 elapsed, 2.3 are left and 3 are set.
  setTimeout(std::chrono::ceil<std::chrono::seconds>(left));
  return false;
}

} // namespace korvo
