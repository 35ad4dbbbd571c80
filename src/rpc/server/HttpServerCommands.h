#pragma once

#include <memory>
#include <string_view>

#include "core/time/Timer.h"
#include "engine/loop/TimeBasedCommand.h"
#include "net/poll/Command.h"
#include "rpc/server/SocketWatch.h"

// The commands that take one remote-control connection through its requests.
//
//         +--------------------------- keep-alive ---------------------------+
//         v                                                                  |
//   HttpServerCommand --> HttpServerBodyCommand --> [DelayedCommand] --> HttpServerResponseCommand
//         |
//         +--> rpc::WebSocketResponseCommand --> rpc::WebSocketInteractionCommand

namespace korvo {

class HttpServer;
class RecoverableException;
class ValueBase;

/// One phase of a connection. It ends, and the connection with it, on an error, after 30 idle
/// seconds and when the session winds down.
class HttpConnectionCommand : public Command {
public:
  /// The command is due in the next turn, and watches the socket only once it has had to wait.
  HttpConnectionCommand(cuid_t cuid, std::shared_ptr<HttpServer> server, DownloadEngine& engine);

  bool execute() final;

protected:
  /// Does what can be done without blocking; true when the phase is over.
  virtual bool step() = 0;
  /// Whether the phase goes on with input that is buffered already.
  [[nodiscard]] virtual bool isReading() const { return true; }
  virtual void logError(const RecoverableException& error) const = 0;
  virtual void logTimeout() const = 0;

  template <typename Next>
  [[nodiscard]] std::unique_ptr<Command> makeNext() const
  {
    return std::make_unique<Next>(getCuid(), server_, engine_);
  }

  template <typename Next>
  void handOver() const
  {
    engine_.addCommand(makeNext<Next>());
    engine_.setNoWait(true);
  }

  void noteActivity() noexcept { idleSince_ = global::wallclock(); }
  [[nodiscard]] HttpServer& getServer() const noexcept { return *server_; }
  [[nodiscard]] DownloadEngine& getEngine() const noexcept { return engine_; }

private:
  void waitForSocket();

  DownloadEngine& engine_;
  std::shared_ptr<HttpServer> server_;
  SocketWatch watch_;
  Timer idleSince_ = global::wallclock();
};

/// Reads a request's head and decides what becomes of the request.
class HttpServerCommand final : public HttpConnectionCommand {
public:
  using HttpConnectionCommand::HttpConnectionCommand;

private:
  bool step() override;
  void logError(const RecoverableException& error) const override;
  void logTimeout() const override;
  void answerWebSocketHandshake() const;
};

/// Reads a request's body, runs the call and queues the response.
class HttpServerBodyCommand final : public HttpConnectionCommand {
public:
  using HttpConnectionCommand::HttpConnectionCommand;

private:
  bool step() override;
  void logError(const RecoverableException& error) const override;
  void logTimeout() const override;
  void feedPreflightResponse() const;
  void answerXmlRpc() const;
  void answerJsonRpcGet() const;
  /// `callback` names the function of a JSONP request.
  void answerJsonRpc(std::unique_ptr<ValueBase> message, std::string_view callback = {}) const;
};

/// Sends the response that the server has queued.
class AbstractHttpServerResponseCommand : public HttpConnectionCommand {
public:
  using HttpConnectionCommand::HttpConnectionCommand;

private:
  virtual void afterSend() = 0;

  bool step() final;
  [[nodiscard]] bool isReading() const final { return false; }
  void logError(const RecoverableException& error) const final;
  void logTimeout() const final;
};

class HttpServerResponseCommand final : public AbstractHttpServerResponseCommand {
public:
  using AbstractHttpServerResponseCommand::AbstractHttpServerResponseCommand;

private:
  void afterSend() override;
};

/// Holds a command back for a while.
class DelayedCommand final : public TimeBasedCommand {
public:
  DelayedCommand(DownloadEngine& engine, std::chrono::seconds delay,
                 std::unique_ptr<Command> command);

private:
  void process() override;

  std::unique_ptr<Command> command_;
};

} // namespace korvo
