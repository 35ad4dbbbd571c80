#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/time/Timer.h"

namespace korvo {

class Request;
class SocketCore;

/// The login that a stateful connection (FTP) carries.
struct PoolLogin {
  std::string user;
  /// Whatever else must be equal for reuse, such as the password and transfer type. Never logged.
  std::string terms;
};

/// Where a connection leads and how. It is reused only for a route of the same scheme, proxy mode
/// and login and, under TLS, the same host name.
struct PoolRoute {
  const Request& request;
  /// Null for a direct connection.
  const Request* proxy = nullptr;
  bool tunneled = false;
  PoolLogin login = {};
};

struct PooledSocket {
  std::shared_ptr<SocketCore> socket;
  /// The text that was pooled with the socket.
  std::string options;
};

/// Idle connections kept for reuse. They are not registered with the event poll.
class SocketPool {
public:
  static constexpr std::chrono::seconds DEFAULT_TIMEOUT{15};

  /// The connection must have no response outstanding. One that is not connected is dropped.
  void poolSocket(const PoolRoute& route, PooledSocket connection,
                  std::chrono::seconds timeout = DEFAULT_TIMEOUT);

  /// Takes the oldest live connection for `route`. A direct route is looked up under each of
  /// `addresses` in turn; through a proxy they are ignored. Throws when a socket cannot be polled.
  [[nodiscard]] std::optional<PooledSocket> popPooledSocket(const PoolRoute& route,
                                                            std::span<const std::string> addresses);

  /// Closes the connections that have timed out.
  void evictSocketPool();

private:
  struct SocketPoolEntry {
    PooledSocket connection;
    /// What must match besides the key.
    std::string identity;
    std::chrono::seconds timeout;
    Timer registeredTime;

    [[nodiscard]] bool isTimeout() const;
  };

  std::optional<PooledSocket> pop(const std::string& key, const std::string& identity);

  std::multimap<std::string, SocketPoolEntry> entries_;
};

} // namespace korvo
