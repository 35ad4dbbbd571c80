#pragma once

#include <memory>

namespace korvo {

class BtHandshakeMessage;
class BtMessage;

/// Hands out the peer's messages, decoded and validated; null while the next one is incomplete.
/// A bad one throws DlAbortEx.
class BtMessageReceiver {
public:
  virtual ~BtMessageReceiver() = default;

  /// With `quickReply`, our own handshake is sent as soon as the peer's info hash is known.
  [[nodiscard]] virtual std::unique_ptr<BtHandshakeMessage> receiveHandshake(bool quickReply) = 0;
  /// The message must be acted on before the next call.
  [[nodiscard]] virtual std::unique_ptr<BtMessage> receiveMessage() = 0;
};

} // namespace korvo
