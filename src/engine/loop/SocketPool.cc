/*
 * Keeps idle connections in a multimap and hands them out again. The key says where a connection
 * leads, the identity what else must agree, and both are built by the same functions when pooling
 * and when looking up, so a change to either applies to both sides. Expired entries are refused by
 * the lookup and closed by evictSocketPool().
 */
#include "engine/loop/SocketPool.h"

#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "core/text/strings.h"
#include "net/socket/SocketCore.h"
#include "storage/uri/Request.h"

namespace korvo {

namespace {

void appendEndpoint(std::string& key, std::string_view host, uint16_t port)
{
  key.append(host).append("(").append(std::to_string(port)).append(")");
}

/// "user@host(port)/proxy(port)"
std::string makeKey(const PoolRoute& route, std::string_view host, uint16_t port)
{
  std::string key;
  if (!route.login.user.empty()) {
    key = util::percentEncode(route.login.user) + '@';
  }
  appendEndpoint(key, host, port);
  if (route.proxy != nullptr) {
    key += '/';
    appendEndpoint(key, route.proxy->getHost(), route.proxy->getPort());
  }
  return key;
}

std::string makeProxiedKey(const PoolRoute& route)
{
  return makeKey(route, route.request.getHost(), route.request.getPort());
}

// Kept apart from the key, which is logged, while this holds login terms that must not be. An
// https route tunnelled to Host.Example without terms gives "https tunnel host.example" and a line
// break.
std::string makeIdentity(const PoolRoute& route)
{
  const Request& request = route.request;
  std::string identity = request.getProtocol();
  if (route.proxy != nullptr) {
    identity += route.tunneled ? " tunnel" : " get";
  }
  if (request.getProtocol() == "https") {
    // The certificate was verified for this name only, whatever else lives at the address.
    identity.append(" ").append(util::toLower(request.getHost()));
  }
  return identity.append("\n").append(route.login.terms);
}

} // namespace

bool SocketPool::SocketPoolEntry::isTimeout() const
{
  return registeredTime.elapsed() >= timeout;
}

void SocketPool::poolSocket(const PoolRoute& route, PooledSocket connection,
                            std::chrono::seconds timeout)
{
  Endpoint peer;
  try {
    // Asked even for a proxied route, whose key does not need the address, because the call also
    // fails on a socket that is not connected.
    peer = connection.socket->getPeerInfo();
  } catch (const RecoverableException& e) {
    KV_LOG_INFO_EX(e, "Getting peer info failed. Pooling socket canceled.");
    return;
  }
  // A direct connection is filed under the peer's actual address, so plain http hosts that share
  // an address can share it. Behind a proxy the peer is the proxy itself, so the requested host is
  // used instead.
  std::string key =
      route.proxy != nullptr ? makeProxiedKey(route) : makeKey(route, peer.addr, peer.port);
  KV_LOG_INFO("Pool socket for %s", key.c_str());
  entries_.emplace(std::move(key), SocketPoolEntry{std::move(connection), makeIdentity(route),
                                                   timeout, global::wallclock()});
}

std::optional<PooledSocket> SocketPool::popPooledSocket(const PoolRoute& route,
                                                        std::span<const std::string> addresses)
{
  if (entries_.empty()) {
    return std::nullopt;
  }
  const std::string identity = makeIdentity(route);
  if (route.proxy != nullptr) {
    return pop(makeProxiedKey(route), identity);
  }
  for (const std::string& address : addresses) {
    if (auto connection = pop(makeKey(route, address, route.request.getPort()), identity)) {
      return connection;
    }
  }
  return std::nullopt;
}

std::optional<PooledSocket> SocketPool::pop(const std::string& key, const std::string& identity)
{
  // Equal keys keep their insertion order in a multimap, so the first match is the oldest. Entries
  // that fail a test are skipped, not removed.
  for (auto [it, end] = entries_.equal_range(key); it != end; ++it) {
    SocketPoolEntry& entry = it->second;
    // An idle connection has nothing to say: when it is readable, the server has closed it.
    if (entry.identity == identity && !entry.isTimeout() &&
        !entry.connection.socket->isReadable()) {
      KV_LOG_INFO("Found socket for %s", key.c_str());
      // Taking the entry out of the pool here keeps a later lookup from handing out the same one
      // again.
      return std::move(entries_.extract(it).mapped().connection);
    }
  }
  return std::nullopt;
}

void SocketPool::evictSocketPool()
{
  if (entries_.empty()) {
    return;
  }
  KV_LOG_DEBUG("Scanning SocketPool and erasing timed out entry.");
  const size_t removed =
      std::erase_if(entries_, [](const auto& entry) { return entry.second.isTimeout(); });
  KV_LOG_DEBUG("%lu entries removed.", removed);
}

} // namespace korvo
