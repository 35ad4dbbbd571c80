#pragma once

#include <memory>
#include <utility>

#include "engine/connection/AbstractCommand.h"
#include "ftp/FtpConnection.h"
#include "options/Option.h"
#include "options/prefs.h"

namespace korvo {

/// Gives a connection command of the kind `Base` an FTP control connection.
template <std::derived_from<AbstractCommand> Base>
class FtpCommand : public Base {
protected:
  /// Carries on for the connection that `previous` worked on: same CUID, request and file.
  /// `baseArguments` are Base's further ones, from its socket on.
  template <typename... BaseArguments>
  FtpCommand(const AbstractCommand& previous, std::shared_ptr<FtpConnection> connection,
             BaseArguments&&... baseArguments)
      : Base(previous.getCuid(), previous.getRequest(), previous.getFileEntry(),
             previous.getRequestGroup(), previous.getDownloadEngine(),
             std::forward<BaseArguments>(baseArguments)...),
        connection_(std::move(connection))
  {}

  [[nodiscard]] const std::shared_ptr<FtpConnection>& getFtpConnection() const noexcept
  {
    return connection_;
  }

  [[nodiscard]] bool reusesConnections() const
  {
    return this->getOption().getAsBool(PREF_FTP_REUSE_CONNECTION);
  }

  /// Offers the logged-in control connection, on which no reply may be due, to later downloads.
  void poolConnection()
  {
    if (reusesConnections() && connection_->isIdle()) {
      this->poolSocket(connection_->getSocket(), connection_->getLogin().toPoolLogin(),
                       connection_->getBaseWorkingDir());
    }
  }

private:
  std::shared_ptr<FtpConnection> connection_;
};

} // namespace korvo
