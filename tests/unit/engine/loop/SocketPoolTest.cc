/*
 * Pools real loopback connections and checks which of them are handed out again. put connects to
 * the listener and pools the client's end under a route, while the fixture keeps the server's end;
 * take asks for a route and returns the options string stored with the connection, or "none".
 * Expiry follows the global wall clock, which tests advance by hand and the fixture resets before
 * and after.
 */
#include "engine/loop/SocketPool.h"

#include <gtest/gtest.h>

#include "net/socket/SocketCore.h"
#include "storage/uri/Request.h"

namespace korvo {
namespace {

using namespace std::chrono_literals;

class Pool : public testing::Test {
protected:
  Pool()
  {
    listener_.bind("127.0.0.1", 0, AF_INET);
    listener_.beginListen();
    global::wallclock().reset();
  }
  ~Pool() override { global::wallclock().reset(); }

  // All requests share the listener's port, so routes differ by scheme, host, proxy or login
  // alone.
  Request request(const std::string& schemeAndHost) const
  {
    Request made;
    made.setUri(schemeAndHost + ':' + std::to_string(listener_.getAddrInfo().port) + "/file");
    return made;
  }

  /// Pools a new connection, and returns the server's end.
  SocketCore& put(const PoolRoute& route, std::string options = {})
  {
    auto socket = std::make_shared<SocketCore>();
    socket->establishConnection("127.0.0.1", listener_.getAddrInfo().port);
    EXPECT_TRUE(socket->isWritable(30s) && listener_.isReadable(30s));
    // The weak pointer shows whether the pool still holds the socket without keeping it alive. It
    // has to be set before the socket is moved away.
    lastPooled = socket;
    pool.poolSocket(route, {std::move(socket), std::move(options)});
    // The server's end is kept open here, since a connection closed by its peer is not handed out.
    return *accepted_.emplace_back(listener_.acceptConnection());
  }

  std::string take(const PoolRoute& route)
  {
    // The first address has no pooled connection, so the pool must go on to the second.
    const std::string addresses[] = {"127.0.0.2", "127.0.0.1"};
    const auto connection = pool.popPooledSocket(route, addresses);
    return connection ? connection->options : "none";
  }

  SocketPool pool;
  std::weak_ptr<SocketCore> lastPooled;

private:
  SocketCore listener_;
  std::vector<std::shared_ptr<SocketCore>> accepted_;
};

TEST_F(Pool, AConnectionServesOnlyItsOwnRoute)
{
  const Request http = request("http://a"), ftp = request("ftp://a"), proxy = request("http://p");
  const Request httpsA = request("https://a"), httpsB = request("https://b");
  const PoolRoute routes[] = {
      {http},
      {httpsA},
      {httpsB},
      {ftp},
      {http, &proxy, false},
      {http, &proxy, true},
      {ftp, &proxy, false},
      {ftp, nullptr, false, {"user", "one password"}},
      {ftp, nullptr, false, {"user", "another"}},
      {ftp, nullptr, false, {"other", "another"}},
  };
  for (const PoolRoute& route : routes) {
    put(route, "pooled");
    for (const PoolRoute& other : routes) {
      if (&other != &route) {
        EXPECT_EQ(take(other), "none") << &route - routes << " served " << &other - routes;
      }
    }
    // The connection is still there after nine refused requests, so a mismatch does not use it up.
    EXPECT_EQ(take(route), "pooled");
  }
  put({http}, "shared");
  EXPECT_EQ(take({request("http://b")}), "shared") << "without TLS, the address is what counts";
}

TEST_F(Pool, HandsOutTheOldestThatIsStillOpen)
{
  const Request http = request("http://a");
  put({http}, "closed").closeConnection();
  // Waits until the close has arrived; before that, the connection would still look usable.
  ASSERT_TRUE(lastPooled.lock()->isReadable(30s));
  put({http}, "older");
  put({http}, "newer");
  EXPECT_EQ(take({http}), "older");
  EXPECT_EQ(take({http}), "newer");
  EXPECT_EQ(take({http}), "none");
}

TEST_F(Pool, AnExpiredConnectionIsSkippedAndThenEvicted)
{
  const Request http = request("http://a");
  put({http});
  // After 14 s eviction must keep the connection, and after 15 s it has expired. Taking then skips
  // it but leaves it in the pool, and the next eviction frees it.
  global::wallclock().advance(14s);
  pool.evictSocketPool();
  global::wallclock().advance(1s);
  EXPECT_EQ(take({http}), "none");
  EXPECT_FALSE(lastPooled.expired());
  pool.evictSocketPool();
  EXPECT_TRUE(lastPooled.expired());
}

TEST_F(Pool, KeepsNoSocketThatIsNotConnected)
{
  const Request http = request("http://a"), proxy = request("http://p");
  const auto socket = std::make_shared<SocketCore>();
  socket->create(AF_INET);
  pool.poolSocket({http}, {socket, ""});
  pool.poolSocket({http, &proxy}, {socket, ""});
  // The test's own pointer is the only one left, so neither call stored the socket.
  EXPECT_EQ(socket.use_count(), 1);
}

} // namespace
} // namespace korvo
