// How a connection command reaches its server: proxies, name resolution, addresses and the pool.

#include <sys/socket.h>

#include "core/Exception.h"
#include "core/address/address.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "core/text/strings.h"
#include "engine/connection/AbstractCommand.h"
#include "engine/connection/failure_texts.h"
#include "engine/loop/DownloadEngine.h"
#include "net/dns/AsyncNameResolverMan.h"
#include "net/dns/DNSCache.h"
#include "net/dns/NameResolver.h"
#include "net/socket/SocketCore.h"
#include "options/Option.h"
#include "storage/uri/Request.h"

namespace korvo {

namespace {

DlAbortEx resolutionFailure(cuid_t cuid, const std::string& hostname, const std::string& reason)
{
  return {
      fmt("CUID#%ld - Name resolution for %s failed:%s", cuid, hostname.c_str(), reason.c_str()),
      error_code::NAME_RESOLVE_ERROR};
}

/// "" when the request goes direct.
std::string proxyUriFor(const Request& request, const Option& option)
{
  std::string proxyUri = getProxyUri(request.getProtocol(), option);
  if (!proxyUri.empty() && inNoProxy(request.getHost(), option.get(PREF_NO_PROXY))) {
    proxyUri.clear();
  }
  return proxyUri;
}

} // namespace

// Looks only for a proxy URI that applies to the request, without parsing it. createProxyRequest()
// does parse it, and returns null if that fails.
bool AbstractCommand::isProxyDefined() const
{
  return !proxyUriFor(*request_, getOption()).empty();
}

std::shared_ptr<Request> AbstractCommand::createProxyRequest() const
{
  std::string proxyUri = proxyUriFor(*request_, getOption());
  if (proxyUri.empty()) {
    return nullptr;
  }
  auto proxyRequest = std::make_shared<Request>();
  if (!proxyRequest->setUri(std::move(proxyUri))) {
    KV_LOG_DEBUG("CUID#%ld - Failed to parse proxy string", getCuid());
    return nullptr;
  }
  KV_LOG_DEBUG("CUID#%ld - Using proxy", getCuid());
  return proxyRequest;
}

// "https" and "sftp" are tunnelled whatever the option says; for example, "http" gets GET unless
// the option asks for a tunnel. The answer does not depend on a proxy being defined, so callers
// check that separately.
ProxyMethod AbstractCommand::resolveProxyMethod(std::string_view protocol) const
{
  const bool tunnel =
      getOption().get(PREF_PROXY_METHOD) == V_TUNNEL || protocol == "https" || protocol == "sftp";
  return tunnel ? ProxyMethod::TUNNEL : ProxyMethod::GET;
}

// Tries the cheapest source first: a numeric host is its own address, then comes the DNS cache,
// then a lookup. While an asynchronous lookup is pending, each call passes through the same steps
// again and ends with "".
std::string AbstractCommand::resolveHostname(std::vector<std::string>& addrs,
                                             const std::string& hostname, uint16_t port)
{
  if (util::isNumericHost(hostname)) {
    addrs = {hostname};
    return hostname;
  }
  addrs = engine_.getDNSCache().findAll(hostname, port);
  if (!addrs.empty()) {
    KV_LOG_INFO("CUID#%ld - DNS cache hit: %s -> %s", getCuid(), hostname.c_str(),
                strjoin(addrs, ", ").c_str());
    // The cache may have been filled while this command's own lookup was still running; that
    // lookup is no longer needed.
    asyncNameResolverMan_.reset();
    return addrs.front();
  }
  addrs = getOption().getAsBool(PREF_ASYNC_DNS) ? lookUpAsync(hostname) : lookUpNow(hostname);
  if (addrs.empty()) {
    return {};
  }
  // A finished lookup would make the command due in every turn, so that it never times out.
  asyncNameResolverMan_.reset();
  KV_LOG_INFO("CUID#%ld - Name resolution complete: %s -> %s", getCuid(), hostname.c_str(),
              strjoin(addrs, ", ").c_str());
  if (engine_.findCachedIPAddress(hostname, port).empty()) {
    // An entry of bad addresses alone would hide the same ones found anew.
    engine_.removeCachedIPAddress(hostname, port);
  }
  for (const std::string& addr : addrs) {
    engine_.cacheIPAddress(hostname, addr, port);
  }
  // The choice is left to the cache, which knows the addresses marked bad, rather than taken from
  // the front of `addrs`.
  return engine_.findCachedIPAddress(hostname, port);
}

// Resolves within the call, so the command does not go on until the answer is there. With IPv6
// disabled only IPv4 addresses are asked for, otherwise both families.
std::vector<std::string> AbstractCommand::lookUpNow(const std::string& hostname) const
{
  const int family = engine_.getOption().getAsBool(PREF_DISABLE_IPV6) ? AF_INET : AF_UNSPEC;
  return NameResolver(SOCK_STREAM, family).resolve(hostname);
}

// The first call starts the lookup and registers this command with the event poll; later calls
// find the resolver in place and only read its status. An empty result means "not yet", and a
// failure leaves by exception.
std::vector<std::string> AbstractCommand::lookUpAsync(const std::string& hostname)
{
  if (!asyncNameResolverMan_) {
    asyncNameResolverMan_ = std::make_unique<AsyncNameResolverMan>();
    configureAsyncNameResolverMan(*asyncNameResolverMan_, engine_.getOption());
    asyncNameResolverMan_->startAsync(hostname, engine_.getEventPoll(), *this);
  }
  const auto status = asyncNameResolverMan_->getStatus();
  if (status == AsyncNameResolverMan::Status::WAITING) {
    return {};
  }
  if (status == AsyncNameResolverMan::Status::FAILED) {
    // With a proxy configured for the protocol, the name that failed may be the proxy's, which
    // says nothing about the server.
    if (getProxyUri(request_->getProtocol(), getOption()).empty()) {
      markServerFailed();
    }
    throw resolutionFailure(getCuid(), hostname, asyncNameResolverMan_->getLastError());
  }
  std::vector<std::string> addrs = asyncNameResolverMan_->getResolvedAddress();
  // Must not be returned as it is: the caller takes an empty list for a pending lookup and would
  // go on waiting.
  if (addrs.empty()) {
    throw resolutionFailure(getCuid(), hostname, "No address returned");
  }
  return addrs;
}

bool AbstractCommand::checkIfConnectionEstablished(const SocketCore& socket,
                                                   const std::string& connectedHostname,
                                                   const std::string& connectedAddr,
                                                   uint16_t connectedPort)
{
  const std::string error = socket.getSocketError();
  if (error.empty()) {
    return true;
  }
  // On true the successor is already queued by tryAnotherAddress(), so the caller only has to end.
  if (tryAnotherAddress(connectedHostname, connectedAddr, connectedPort)) {
    return false;
  }
  const std::string& protocol = request_->getProtocol();
  // With the GET method through a proxy, the failed connect was to the proxy, so the server's
  // record is left alone.
  if (resolveProxyMethod(protocol) != ProxyMethod::GET ||
      getProxyUri(protocol, getOption()).empty()) {
    markServerFailed();
  }
  throw DlRetryEx(failure_texts::connectFailed(error));
}

// With addresses A and B cached, a failure of A leaves B, so a new connection starts and the
// result is true. If B fails as well, none is left: the host's entry is dropped, and the caller
// gets false and reports the failure itself. `cause` is logged here only in the first case.
bool AbstractCommand::tryAnotherAddress(const std::string& hostname, const std::string& addr,
                                        uint16_t port, const RecoverableException* cause)
{
  engine_.markBadIPAddress(hostname, addr, port);
  if (engine_.findCachedIPAddress(hostname, port).empty()) {
    engine_.removeCachedIPAddress(hostname, port);
    return false;
  }
  if (cause != nullptr) {
    KV_LOG_INFO_EX(*cause, _("Exception caught"));
  }
  KV_LOG_INFO("CUID#%ld - Could not to connect to %s:%u. Trying another address", getCuid(),
              addr.c_str(), port);
  initiateConnection();
  return true;
}

// Pooling and popping both describe their route through this method, so a socket is looked up by
// the same protocol, option and login rules under which it was stored.
PoolRoute AbstractCommand::routeThrough(const Request* proxyRequest, PoolLogin login) const
{
  return {*request_, proxyRequest,
          resolveProxyMethod(request_->getProtocol()) == ProxyMethod::TUNNEL, std::move(login)};
}

void AbstractCommand::poolSocket(std::shared_ptr<SocketCore> socket, PoolLogin login,
                                 std::string options)
{
  // routeThrough() takes a bare pointer, so this local keeps the proxy request alive during the
  // call. It is null for a direct connection.
  const auto proxyRequest = createProxyRequest();
  engine_.getSocketPool().poolSocket(routeThrough(proxyRequest.get(), std::move(login)),
                                     {std::move(socket), std::move(options)});
}

std::optional<PooledSocket> AbstractCommand::popPooledSocket(std::span<const std::string> addresses,
                                                             const Request* proxyRequest,
                                                             PoolLogin login)
{
  return engine_.getSocketPool().popPooledSocket(routeThrough(proxyRequest, std::move(login)),
                                                 addresses);
}

} // namespace korvo
