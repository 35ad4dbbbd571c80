#pragma once

#include <memory>
#include <string>
#include <utility>

#include "bittorrent/extension/ExtensionMessage.h"
#include "bittorrent/extension/ExtensionMessageRegistry.h"

namespace korvo {

struct PeerLink;

/// Tells the other side which extensions the sender speaks, and under which ids. For a magnet link
/// the first one received also fixes the size of the metadata.
class HandshakeExtensionMessage final : public ExtensionMessage {
public:
  static constexpr uint8_t ID = 0;
  static constexpr std::string_view EXTENSION_NAME = "handshake";

  /// What is empty or 0 is absent.
  struct Fields {
    std::string clientVersion;
    uint16_t tcpPort = 0;
    int64_t metadataSize = 0;
    ExtensionMessageRegistry extensions;
  };

  HandshakeExtensionMessage(PeerLink& link, Fields fields) : link_(link), fields_(std::move(fields))
  {}
  /// `data` begins with the extended id. Throws DlAbortEx.
  [[nodiscard]] static std::unique_ptr<HandshakeExtensionMessage> create(PeerLink& link,
                                                                         ByteView data);

  [[nodiscard]] uint8_t getExtensionMessageID() const override { return ID; }
  [[nodiscard]] std::string_view getExtensionName() const override { return EXTENSION_NAME; }
  [[nodiscard]] std::string getPayload() const override;
  [[nodiscard]] std::string toString() const override;
  void doReceivedAction() override;

private:
  void acceptMetadataOffer() const;

  PeerLink& link_;
  Fields fields_;
};

} // namespace korvo
