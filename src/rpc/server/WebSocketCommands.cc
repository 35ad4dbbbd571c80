/*
 * Takes a connection over from HTTP once the handshake response is sent, and runs its WebSocket
 * session. Each turn reads and answers calls, sends what is due, and then renews the socket watch
 * from what the session wants. Notifications arrive from outside these turns through the session
 * manager's list.
 */
#include "rpc/server/WebSocketCommands.h"

#include "core/log/log.h"
#include "rpc/server/HttpServer.h"
#include "rpc/server/WebSocketSessionMan.h"

namespace korvo::rpc {

void WebSocketResponseCommand::afterSend()
{
  getEngine().addCommand(std::make_unique<WebSocketInteractionCommand>(
      getCuid(), getServer().getSocket(), getEngine()));
}

WebSocketInteractionCommand::WebSocketInteractionCommand(cuid_t cuid,
                                                         const std::shared_ptr<SocketCore>& socket,
                                                         DownloadEngine& engine)
    : Command(cuid), engine_(engine), session_(socket, engine), watch_(engine, *this, socket)
{
  updateWatch();
  engine_.getWebSocketSessionMan()->addSession(*this);
}

WebSocketInteractionCommand::~WebSocketInteractionCommand()
{
  engine_.getWebSocketSessionMan()->removeSession(*this);
}

bool WebSocketInteractionCommand::execute()
{
  if (engine_.isHaltRequested()) {
    return true;
  }
  // Reading comes first, so that replies produced now can leave in the same turn. If it fails,
  // nothing more is sent.
  if (!session_.onReadEvent() || !session_.onWriteEvent()) {
    if (session_.isClosing()) {
      KV_LOG_INFO("CUID#%ld - WebSocket session terminated.", getCuid());
    } else {
      KV_LOG_INFO("CUID#%ld - WebSocket session terminated (Possibly due to EOF).", getCuid());
    }
    return true;
  }
  if (session_.finish()) {
    return true;
  }
  updateWatch();
  // Calls or bytes already held raise no socket event, so ask for another turn at once.
  if (session_.hasBufferedInput()) {
    setStatus(STATUS_REALTIME_ONCE);
    engine_.setNoWait(true);
  }
  engine_.requeue(*this);
  return false;
}

void WebSocketInteractionCommand::notify(std::string_view text)
{
  session_.addNotification(text);
  // The text is only queued here. Without the new watch, an idle session might not wake up to send
  // it.
  updateWatch();
}

void WebSocketInteractionCommand::updateWatch()
{
  watch_.set(session_.wantRead(), session_.wantWrite());
}

} // namespace korvo::rpc
