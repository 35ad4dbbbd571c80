#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "bittorrent/message/AbstractBtMessage.h"

namespace korvo {

/// The 68 bytes with which each side opens. They have no length prefix and no id.
///
///   0    1                      20             28               48             68
///   | 19 | "BitTorrent protocol" | reserved bits |   info hash    |    peer id    |
class BtHandshakeMessage final : public SimpleBtMessage {
public:
  static constexpr uint8_t ID = 127;
  static constexpr const char* NAME = "handshake";
  static constexpr std::string_view BT_PSTR = "BitTorrent protocol";
  static constexpr size_t MESSAGE_LENGTH = 68;
  /// How much of a handshake tells the torrent.
  static constexpr size_t INFO_HASH_END = 48;

  /// Ours, which offers the fast extension, the extension protocol and perhaps the DHT.
  BtHandshakeMessage(PeerLink& link, std::string_view infoHash, std::string_view peerId, bool dht);
  /// The peer's: MESSAGE_LENGTH bytes, which only validate() checks.
  BtHandshakeMessage(PeerLink& link, ByteView data);

  /// `prefix` has INFO_HASH_END bytes at least.
  [[nodiscard]] static std::string_view getInfoHash(ByteView prefix);

  [[nodiscard]] uint8_t getPstrlen() const { return asBytes(data_)[0]; }
  [[nodiscard]] std::string_view getPstr() const;
  [[nodiscard]] std::string_view getInfoHash() const { return getInfoHash(asBytes(data_)); }
  [[nodiscard]] std::string_view getPeerId() const;
  [[nodiscard]] bool isExtendedMessagingEnabled() const;
  [[nodiscard]] bool isFastExtensionSupported() const;
  [[nodiscard]] bool isDHTEnabled() const;

  [[nodiscard]] std::string createMessage() const override { return data_; }
  [[nodiscard]] std::string toString() const override;

private:
  [[nodiscard]] uint64_t getReserved() const;

  std::string data_;
};

} // namespace korvo
