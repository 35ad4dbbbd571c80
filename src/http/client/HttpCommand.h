#pragma once

#include <memory>

#include "engine/connection/AbstractCommand.h"

namespace korvo {

class HttpConnection;

/// A step of a download on an open HTTP connection. It starts out watching the socket for reading.
class HttpCommand : public AbstractCommand {
protected:
  /// Carries on for the connection that `previous` worked on: same CUID, request and file.
  HttpCommand(const AbstractCommand& previous, std::shared_ptr<HttpConnection> connection);

  [[nodiscard]] const std::shared_ptr<HttpConnection>& getHttpConnection() const noexcept
  {
    return connection_;
  }

  /// For a command that begins by sending: waits for writability, within "connect-timeout".
  void awaitWritable();
  /// Queue the command again, to run when the socket lets it go on. They return false.
  bool waitToSend();
  bool waitToReceive();

  /// Offers the connection for reuse, unless the server closes it or more is due on it. The last
  /// response's body must have been read.
  void poolConnection();

private:
  std::shared_ptr<HttpConnection> connection_;
};

} // namespace korvo
