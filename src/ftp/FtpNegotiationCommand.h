#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>

#include "core/time/Timer.h"
#include "ftp/FtpCommand.h"

namespace korvo {

class HttpConnection;

/// Conducts the dialogue on a control connection until the server has accepted RETR.
///
///   greeting, USER, PASS, TYPE, PWD      on a new connection only
///   CWD..., MDTM, SIZE                   the first SIZE of a download sets up its storage
///   EPSV or PASV, and connecting         or: listening, and EPRT or PORT
///   REST, RETR
class FtpNegotiationCommand final : public FtpCommand<AbstractCommand> {
public:
  enum Seq {
    SEQ_RECV_GREETING,
    SEQ_SEND_USER,
    SEQ_RECV_USER,
    SEQ_SEND_PASS,
    SEQ_RECV_PASS,
    SEQ_SEND_TYPE,
    SEQ_RECV_TYPE,
    SEQ_SEND_PWD,
    SEQ_RECV_PWD,
    SEQ_SEND_CWD_PREP,
    SEQ_SEND_CWD,
    SEQ_RECV_CWD,
    SEQ_SEND_MDTM,
    SEQ_RECV_MDTM,
    SEQ_SEND_SIZE,
    SEQ_RECV_SIZE,
    SEQ_PREPARE_DATA_CONNECTION,
    SEQ_SEND_EPRT,
    SEQ_RECV_EPRT,
    SEQ_SEND_PORT,
    SEQ_RECV_PORT,
    SEQ_SEND_EPSV,
    SEQ_RECV_EPSV,
    SEQ_SEND_PASV,
    SEQ_RECV_PASV,
    SEQ_RESOLVE_PROXY,
    SEQ_SEND_TUNNEL_REQUEST,
    SEQ_RECV_TUNNEL_RESPONSE,
    SEQ_SEND_REST_PASV,
    SEQ_SEND_REST,
    SEQ_RECV_REST,
    SEQ_SEND_RETR,
    SEQ_RECV_RETR,
    SEQ_WAIT_CONNECTION,
    /// Parked in a job that checks or allocates the file.
    SEQ_FILE_PREPARATION,
    SEQ_EXIT,
  };

  /// `start` is SEQ_RECV_GREETING, or SEQ_SEND_CWD_PREP on a connection that is logged in.
  FtpNegotiationCommand(const AbstractCommand& previous,
                        const std::shared_ptr<FtpConnection>& connection, Seq start);
  ~FtpNegotiationCommand() override;

private:
  using ReplyHandler = bool (FtpNegotiationCommand::*)(const FtpReply& reply);

  bool executeInternal() override;

  // The steps return true when the next one can run at once.
  bool processSequence();
  bool goOn(Seq next) noexcept;
  bool afterSending(bool sent, Seq next);
  bool receive(ReplyHandler handler);
  bool expect(int status, Seq next);

  bool awaitGreeting();
  bool recvGreeting(const FtpReply& reply);
  bool recvUser(const FtpReply& reply);
  bool recvPwd(const FtpReply& reply);
  bool sendCwdPrep();
  bool recvCwd(const FtpReply& reply);
  bool recvMdtm(const FtpReply& reply);
  bool recvSize(const FtpReply& reply);
  bool onFileSizeDetermined(int64_t totalLength);
  bool onFileSizeUnknown();
  bool endWithoutTransfer();
  bool recvRest(const FtpReply& reply);
  bool recvRetr(const FtpReply& reply);
  bool startDownload();
  [[noreturn]] void failOnPath(int status);
  void nameFile();
  [[nodiscard]] int64_t getRestartOffset() const;

  // The data connection (FtpNegotiationData.cc)
  bool prepareDataConnection();
  bool listenForData(Seq next);
  bool recvEprt(const FtpReply& reply);
  bool recvEpsv(const FtpReply& reply);
  bool recvPasv(const FtpReply& reply);
  bool preparePasvConnect(uint16_t port);
  void connectDataSocket(const std::string& addr, uint16_t port, bool tcpNodelay);
  bool resolveProxy();
  void connectToProxy(std::string addr, uint16_t port);
  bool retryFailedProxyConnect();
  bool sendTunnelRequest();
  bool sendRestPasv();
  bool beginWaitConnection();
  bool waitConnection();

  Seq sequence_;
  /// The arguments of the CWD commands still to send.
  std::deque<std::string> cwdDirs_;
  std::shared_ptr<SocketCore> dataSocket_;
  /// Set in active mode only.
  std::shared_ptr<SocketCore> serverSocket_;
  Timer waitStart_;
  uint16_t dataPort_ = 0;
  // For a data connection through a proxy
  std::shared_ptr<Request> proxyRequest_;
  std::string proxyAddr_;
  std::unique_ptr<HttpConnection> tunnel_;
};

} // namespace korvo
