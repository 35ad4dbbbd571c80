#pragma once

#include <memory>
#include <string>

#include "bittorrent/extension/ExtensionMessage.h"
#include "bittorrent/extension/ExtensionMessageRegistry.h"

// The messages that move a torrent's info dictionary between peers, in pieces of 16 KiB (BEP 9).

namespace korvo {

class Dict;
struct PeerLink;

class UTMetadataExtensionMessage : public ExtensionMessage {
public:
  static constexpr std::string_view EXTENSION_NAME = EXTENSION_NAMES[UT_METADATA];

  UTMetadataExtensionMessage(PeerLink& link, size_t index) noexcept : link_(link), index_(index) {}
  /// `data` begins with the extended id. Throws DlAbortEx.
  [[nodiscard]] static std::unique_ptr<ExtensionMessage> create(PeerLink& link, ByteView data);

  [[nodiscard]] uint8_t getExtensionMessageID() const final;
  [[nodiscard]] std::string_view getExtensionName() const final { return EXTENSION_NAME; }

protected:
  enum MessageType { REQUEST, DATA, REJECT };

  [[nodiscard]] PeerLink& link() const noexcept { return link_; }
  [[nodiscard]] size_t getIndex() const noexcept { return index_; }
  [[nodiscard]] std::unique_ptr<Dict> createHeader(MessageType type) const;

private:
  PeerLink& link_;
  size_t index_;
};

class UTMetadataRequestExtensionMessage final : public UTMetadataExtensionMessage {
public:
  using UTMetadataExtensionMessage::UTMetadataExtensionMessage;

  [[nodiscard]] std::string getPayload() const override;
  [[nodiscard]] std::string toString() const override;
  void doReceivedAction() override;
};

/// The piece that completes the metadata halts the magnet link's download, if the hash matches.
class UTMetadataDataExtensionMessage final : public UTMetadataExtensionMessage {
public:
  /// `data` is borrowed: from the torrent's metadata, or from the connection's buffer.
  UTMetadataDataExtensionMessage(PeerLink& link, size_t index, int64_t totalSize,
                                 ByteView data) noexcept
      : UTMetadataExtensionMessage(link, index), totalSize_(totalSize), data_(data)
  {}

  [[nodiscard]] std::string getPayload() const override;
  [[nodiscard]] std::string toString() const override;
  [[nodiscard]] bool isAnswer() const override { return true; }
  void doReceivedAction() override;

private:
  void verifyMetadata() const;

  int64_t totalSize_;
  ByteView data_;
};

class UTMetadataRejectExtensionMessage final : public UTMetadataExtensionMessage {
public:
  using UTMetadataExtensionMessage::UTMetadataExtensionMessage;

  [[nodiscard]] std::string getPayload() const override;
  [[nodiscard]] std::string toString() const override;
  [[nodiscard]] bool isAnswer() const override { return true; }
  void doReceivedAction() override;
};

} // namespace korvo
