/*
 * Keeps a list of the open sessions and, on a download event, hands each of them the same JSON-RPC
 * text, which is built once per event.
 */
#include "rpc/server/WebSocketSessionMan.h"

#include "core/log/log.h"
#include "engine/group/RequestGroup.h"
#include "rpc/methods/RpcMethod.h"
#include "rpc/server/WebSocketCommands.h"

namespace korvo::rpc {

void WebSocketSessionMan::addSession(WebSocketInteractionCommand& session)
{
  KV_LOG_DEBUG("WebSocket session added.");
  sessions_.push_back(&session);
}

void WebSocketSessionMan::removeSession(WebSocketInteractionCommand& session)
{
  KV_LOG_DEBUG("WebSocket session removed.");
  std::erase(sessions_, &session);
}

void WebSocketSessionMan::onEvent(DownloadEvent event, const RequestGroup& group)
{
  std::string text = R"({"jsonrpc":"2.0","method":")";
  // The index is the distance from the first event, so EVENT_ON_DOWNLOAD_START gives 0; the names
  // must follow the enum's order.
  text += NOTIFICATION_NAMES.at(static_cast<size_t>(event - EVENT_ON_DOWNLOAD_START));
  text += R"(","params":[{"gid":")" + group.getGroupId()->toHex() + R"("}]})";
  for (WebSocketInteractionCommand* session : sessions_) {
    session->notify(text);
  }
}

} // namespace korvo::rpc
