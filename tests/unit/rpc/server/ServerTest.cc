/*
 * Tests server connections over a local socket pair instead of a listening port. The fixture keeps
 * the client's end and hands the server's end to an HttpServer or a WebSocketSession; the tests
 * then run the engine or the session and check whether the connection survives.
 */
#include <sys/socket.h>

#include "net/socket/SocketCore.h"
#include "rpc/server/HttpServer.h"
#include "rpc/server/HttpServerCommands.h"
#include "rpc/server/WebSocketSession.h"
#include "support/EngineTest.h"

namespace korvo::test {
namespace {

class ServerTest : public EngineTest {
protected:
  /// The server's end of a new connection, whose other end is `client`.
  std::shared_ptr<SocketCore> connect()
  {
    int ends[2] = {};
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends), 0);
    client = std::make_unique<SocketCore>(UniqueFd(ends[0]), SOCK_STREAM);
    return std::make_shared<SocketCore>(UniqueFd(ends[1]), SOCK_STREAM);
  }

  std::unique_ptr<SocketCore> client;
};

TEST_F(ServerTest, AConnectionIsDroppedAfterThirtyIdleSeconds)
{
  engine.getRequestGroupMan().setKeepRunning(true);
  // The first text stops inside the request line, so receiveRequest() is false and the header
  // command waits. The second has a whole header but one of nine body bytes, which leads to the
  // body command.
  for (const std::string_view start :
       {"POST /jsonrpc HT", "POST /jsonrpc HTTP/1.1\r\nContent-Length: 9\r\n\r\n{"}) {
    // The loop samples the real clock, so a command is aged by making it in the past.
    for (const int age : {20, 30}) {
      const auto server = std::make_shared<HttpServer>(connect(), false);
      client->writeData(asBytes(start));
      global::wallclock().advance(-std::chrono::seconds(age));
      if (server->receiveRequest()) {
        engine.addCommand(std::make_unique<HttpServerBodyCommand>(1, server, engine));
      } else {
        engine.addCommand(std::make_unique<HttpServerCommand>(1, server, engine));
      }
      fullTurn();
      // Once the command is gone, the local pointer is the last owner; at 20 seconds the command
      // still holds the server.
      EXPECT_EQ(server.use_count() == 1, age == 30) << start;
    }
  }
}

TEST_F(ServerTest, AWebSocketSessionFailsOnceNotificationsPileUpBeyondTheBacklog)
{
  rpc::WebSocketSession session(connect(), engine);
  const auto notify = [&](int megabytes) {
    for (int i = 0; i < megabytes; ++i) {
      session.addNotification(std::string(1_MiB, 'x'));
    }
    return session.onWriteEvent();
  };
  // Nobody reads the client's end. In total 16, 33 and 34 MiB are queued, less what the socket
  // takes: the session first still reads, then stops reading but lives on, and at last fails.
  EXPECT_TRUE(notify(16) && session.wantRead());
  EXPECT_TRUE(notify(17) && !session.wantRead());
  EXPECT_FALSE(notify(1));
}

} // namespace
} // namespace korvo::test
