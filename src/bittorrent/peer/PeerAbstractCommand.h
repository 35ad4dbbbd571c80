#pragma once

#include <chrono>
#include <memory>

#include "core/time/Timer.h"
#include "net/poll/Command.h"

namespace korvo {

class DownloadEngine;
class Exception;
class Option;
class Peer;
class SocketCore;

/// The frame of every command that works on one peer connection: socket watches, an inactivity
/// time-out ("bt-timeout" unless changed), and one way of ending on a failure.
class PeerAbstractCommand : public Command {
public:
  ~PeerAbstractCommand() override;

  bool execute() final;

protected:
  /// An open `socket` is watched for reading from the start.
  PeerAbstractCommand(cuid_t cuid, std::shared_ptr<Peer> peer, DownloadEngine& engine,
                      std::shared_ptr<SocketCore> socket);

  /// True ends the command, after onAbort(), without running it.
  [[nodiscard]] virtual bool exitBeforeExecute() const = 0;
  /// One run; true when the command is finished.
  virtual bool executeInternal() = 0;
  /// The connection is over: give back what it holds.
  virtual void onAbort() {}
  /// After onAbort(), for a failure that dooms the whole download.
  virtual void onFailure(const Exception& /*failure*/) {}
  /// After onAbort(), for a failure of this connection alone.
  virtual void prepareForNextPeer() {}

  [[nodiscard]] DownloadEngine& getEngine() const noexcept { return engine_; }
  [[nodiscard]] const std::shared_ptr<Peer>& getPeer() const noexcept { return peer_; }
  [[nodiscard]] const std::shared_ptr<SocketCore>& getSocket() const noexcept { return socket_; }
  /// Only for a command that was built without a socket.
  void createSocket();

  void setReadCheckSocket(bool wanted = true);
  void setWriteCheckSocket(bool wanted = true);
  void disableReadCheckSocket() { setReadCheckSocket(false); }
  void disableWriteCheckSocket() { setWriteCheckSocket(false); }

  /// Waits for an outgoing connection, for "peer-connection-timeout" at most.
  void awaitConnect(const Option& option);
  /// Whether that wait is over, for better or worse. From then on "bt-timeout" applies.
  bool finishConnect(const Option& option);

  void setTimeout(std::chrono::seconds timeout) noexcept { timeout_ = timeout; }
  /// While set, the command cannot time out.
  void setNoCheck(bool noCheck) noexcept { noCheck_ = noCheck; }
  /// Restarts the time-out.
  void updateKeepAlive();

  /// Has the next turn come at once and run this command, whatever its socket says.
  void runInNextTurn();
  void addCommandSelf();

private:
  void checkSocketAndTimeout();

  Timer checkPoint_;
  std::chrono::seconds timeout_;
  DownloadEngine& engine_;
  std::shared_ptr<SocketCore> socket_;
  std::shared_ptr<Peer> peer_;
  bool checkReadable_ = false;
  bool checkWritable_ = false;
  bool noCheck_ = false;
};

} // namespace korvo
