/*
 * Reads handshakes and messages from a link, and sends our handshake.
 */
#pragma once

#include "bittorrent/link/BtMessageReceiver.h"

namespace korvo {

struct PeerLink;

class DefaultBtMessageReceiver final : public BtMessageReceiver {
public:
  explicit DefaultBtMessageReceiver(PeerLink& link) noexcept : link_(link) {}

  std::unique_ptr<BtHandshakeMessage> receiveHandshake(bool quickReply) override;
  std::unique_ptr<BtMessage> receiveMessage() override;

  void sendHandshake();

private:
  void answerInfoHash();

  PeerLink& link_;
  // Set by sendHandshake(), whether we opened the exchange or replied; it prevents a second, quick
  // reply.
  bool handshakeSent_ = false;
};

} // namespace korvo
