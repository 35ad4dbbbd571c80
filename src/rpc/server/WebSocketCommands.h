#pragma once

#include <memory>
#include <string_view>

#include "rpc/server/HttpServerCommands.h"
#include "rpc/server/WebSocketSession.h"

namespace korvo::rpc {

/// Sends the response that accepts a WebSocket handshake, and starts the session.
class WebSocketResponseCommand final : public AbstractHttpServerResponseCommand {
public:
  using AbstractHttpServerResponseCommand::AbstractHttpServerResponseCommand;

private:
  void afterSend() override;
};

/// Drives one session, however long it is idle, until it closes or fails or the engine halts.
/// While it lives, it is on the list of the engine's WebSocketSessionMan.
class WebSocketInteractionCommand final : public Command {
public:
  WebSocketInteractionCommand(cuid_t cuid, const std::shared_ptr<SocketCore>& socket,
                              DownloadEngine& engine);
  ~WebSocketInteractionCommand() override;

  bool execute() override;

  void notify(std::string_view text);

private:
  void updateWatch();

  DownloadEngine& engine_;
  WebSocketSession session_;
  SocketWatch watch_;
};

} // namespace korvo::rpc
