#pragma once

#include <memory>

#include "engine/connection/AbstractCommand.h"

namespace korvo {

class HttpConnection;

/// A step of a download on an open HTTP connection.
class HttpCommand : public AbstractCommand {
protected:
  /// What the command first watches its socket for. One that begins by sending waits within
  /// "connect-timeout".
  enum class Await { READABLE, WRITABLE };

  /// Carries on for the connection that `previous` worked on: same CUID, request and file.
  HttpCommand(const AbstractCommand& previous, std::shared_ptr<HttpConnection> connection,
              Await await = Await::READABLE);

  [[nodiscard]] const std::shared_ptr<HttpConnection>& getHttpConnection() const noexcept
  {
    return connection_;
  }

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
