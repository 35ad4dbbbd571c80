#pragma once

#include <vector>

#include "engine/report/Notifier.h"

namespace korvo::rpc {

class WebSocketInteractionCommand;

/// Tells every open WebSocket session of every download event. A notification holds only a GID, so
/// it needs no token. Must outlive the sessions.
class WebSocketSessionMan final : public DownloadEventListener {
public:
  void addSession(WebSocketInteractionCommand& session);
  void removeSession(WebSocketInteractionCommand& session);

  void onEvent(DownloadEvent event, const RequestGroup& group) override;

private:
  std::vector<WebSocketInteractionCommand*> sessions_;
};

} // namespace korvo::rpc
