#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/cuid.h"
#include "engine/loop/SocketPool.h"
#include "http/auth/AuthConfig.h"
#include "net/socket/SocketBuffer.h"

namespace korvo {

class Option;
class SocketCore;

/// Who logs in, and in which transfer type.
struct FtpLogin {
  AuthConfig credentials;
  bool ascii = false;

  FtpLogin(AuthConfig loginCredentials, const Option& option);

  /// What a pooled control connection must have been set up with to serve this login.
  [[nodiscard]] PoolLogin toPoolLogin() const;
};

struct FtpReply {
  int status = 0;
  /// All its lines; ftp_reply.h has the parsers.
  std::string text;
};

/// The client's end of an FTP control connection: writes commands and cuts replies out of what
/// arrives. It does not decide what to send. The connection's commands share it.
class FtpConnection {
public:
  /// `received` is what has been read from the socket already.
  FtpConnection(cuid_t cuid, std::shared_ptr<SocketCore> socket, FtpLogin login,
                std::string_view received = {});

  // Each returns true once its command has gone out whole; until then, call it again when the
  // socket is writable. Directories and file names are percent-encoded. An argument that holds a
  // line break throws DlAbortEx.
  bool sendUser() { return send("USER", login_.credentials.user, Logging::MASKED); }
  bool sendPass() { return send("PASS", login_.credentials.password, Logging::MASKED); }
  bool sendType() { return send("TYPE", login_.ascii ? "A" : "I"); }
  bool sendPwd() { return send("PWD"); }
  bool sendCwd(std::string_view dir) { return sendWithPath("CWD", dir); }
  bool sendMdtm(std::string_view file) { return sendWithPath("MDTM", file); }
  bool sendSize(std::string_view file) { return sendWithPath("SIZE", file); }
  bool sendRetr(std::string_view file) { return sendWithPath("RETR", file); }
  bool sendEpsv() { return send("EPSV"); }
  bool sendPasv() { return send("PASV"); }
  bool sendEprt(const SocketCore& listener);
  bool sendPort(const SocketCore& listener);
  bool sendRest(int64_t offset) { return send("REST", std::to_string(offset)); }

  /// The next reply, or none while it is incomplete. Throws DlRetryEx when the connection ends or
  /// the reply does not, and DlAbortEx on what is no reply.
  [[nodiscard]] std::optional<FtpReply> receiveResponse();

  /// Whether a whole reply has been read already, so that no socket event will announce it.
  [[nodiscard]] bool hasBufferedResponse() const;
  /// No received byte is left over.
  [[nodiscard]] bool isIdle() const noexcept { return received_.empty(); }

  /// A socket that listens for a data connection on the control connection's local address.
  [[nodiscard]] std::shared_ptr<SocketCore> createServerSocket() const;

  [[nodiscard]] const std::shared_ptr<SocketCore>& getSocket() const noexcept { return socket_; }
  [[nodiscard]] const FtpLogin& getLogin() const noexcept { return login_; }

  /// The directory that the login starts in.
  [[nodiscard]] const std::string& getBaseWorkingDir() const noexcept { return baseWorkingDir_; }
  void setBaseWorkingDir(std::string dir) { baseWorkingDir_ = std::move(dir); }

private:
  enum class Logging { PLAIN, MASKED };

  bool send(std::string_view verb, std::optional<std::string_view> argument = std::nullopt,
            Logging logging = Logging::PLAIN);
  bool sendWithPath(std::string_view verb, std::string_view encodedPath);
  /// False when nothing has arrived.
  bool readMore();

  cuid_t cuid_;
  std::shared_ptr<SocketCore> socket_;
  FtpLogin login_;
  SocketBuffer sendBuffer_;
  std::string received_;
  std::string baseWorkingDir_ = "/";
};

} // namespace korvo
