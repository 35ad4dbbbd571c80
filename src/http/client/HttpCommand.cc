/*
 * Gives the steps on an open HTTP connection their first socket watch, a way to queue themselves
 * again until the socket lets them go on, and the test for handing the socket to the pool.
 */
#include "http/client/HttpCommand.h"

#include "http/client/HttpConnection.h"
#include "net/socket/SocketCore.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/uri/Request.h"

namespace korvo {

// The base class is initialised before connection_, so it takes the receive buffer from the
// parameter before the move empties it.
HttpCommand::HttpCommand(const AbstractCommand& previous,
                         std::shared_ptr<HttpConnection> connection, Await await)
    : AbstractCommand(previous.getCuid(), previous.getRequest(), previous.getFileEntry(),
                      previous.getRequestGroup(), previous.getDownloadEngine(), nullptr,
                      connection->getSocketRecvBuffer()),
      connection_(std::move(connection))
{
  setSocket(connection_->getSocket());
  if (await == Await::READABLE) {
    setReadCheckSocket(getSocket());
  } else {
    setTimeout(std::chrono::seconds(getOption().getAsInt(PREF_CONNECT_TIMEOUT)));
    setWriteCheckSocket(getSocket());
  }
}

bool HttpCommand::waitToSend()
{
  // A TLS socket may have to read before it can write, so the watch follows what the socket asks
  // for.
  setReadCheckSocketIf(getSocket(), getSocket()->wantRead());
  setWriteCheckSocketIf(getSocket(), getSocket()->wantWrite());
  addCommandSelf();
  return false;
}

bool HttpCommand::waitToReceive()
{
  setWriteCheckSocketIf(getSocket(), getSocket()->wantWrite());
  checkSocketRecvBuffer();
  addCommandSelf();
  return false;
}

void HttpCommand::poolConnection()
{
  if (getRequest()->supportsPersistentConnection() && connection_->isIdle()) {
    poolSocket(getSocket());
  }
}

} // namespace korvo
