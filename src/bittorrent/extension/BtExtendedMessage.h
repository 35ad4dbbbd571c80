/*
 * Carries one extension message over the ordinary peer message path, owning it and leaving its
 * content and its effect to it.
 */
#pragma once

#include <memory>
#include <string>

#include "bittorrent/extension/ExtensionMessage.h"
#include "bittorrent/message/AbstractBtMessage.h"

namespace korvo {

/// | id | extended id | payload |. Never sent to a peer that did not offer the extension protocol.
class BtExtendedMessage final : public SimpleBtMessage {
public:
  static constexpr uint8_t ID = 20;
  static constexpr const char* NAME = "extended";

  BtExtendedMessage(PeerLink& link, std::unique_ptr<ExtensionMessage> message) noexcept;
  [[nodiscard]] static std::unique_ptr<BtExtendedMessage> create(PeerLink& link, ByteView frame);

  // Dereferences without a check, so the constructor must be given a message that is not null;
  // createMessage(), toString(), isAnswer() and doReceivedAction() rely on the same.
  [[nodiscard]] const ExtensionMessage& getExtensionMessage() const noexcept { return *message_; }
  [[nodiscard]] std::string createMessage() const override;
  [[nodiscard]] std::string toString() const override;
  [[nodiscard]] bool isAnswer() const override { return message_->isAnswer(); }
  void doReceivedAction() override { message_->doReceivedAction(); }

private:
  [[nodiscard]] bool sendPredicate() const override;

  std::unique_ptr<ExtensionMessage> message_;
};

} // namespace korvo
