#pragma once

#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bittorrent/encryption/ARC4Encryptor.h"
#include "bittorrent/encryption/DHKeyExchange.h"
#include "bittorrent/encryption/crypto_policy.h"
#include "core/cuid.h"
#include "net/socket/SocketBuffer.h"

namespace korvo {

class PeerConnection;

/// The steps of the Message Stream Encryption handshake, for either side. S is the shared secret,
/// and [...] is encrypted with RC4.
///
///   initiator                                                       receiver
///     -- public key, PadA ------------------------------------------------>
///     <------------------------------------------------ public key, PadB --
///     -- hash of S, masked info hash, [VC, provide, PadC, IA] ------------>
///     <---------------------------------------------- [VC, select, PadD] --
///
/// The caller knows the order. A step that returns false needs more bytes: call read() when the
/// socket is readable, and repeat it. Every failure is a DlAbortEx.
class MSEHandshake {
public:
  enum class HandshakeType { NOT_YET, LEGACY, ENCRYPTED };

  /// A torrent that an incoming peer could mean. Its options hold beside the handshake's own.
  struct Candidate {
    std::string_view infoHash;
    const Option* option = nullptr;
  };

  /// `option` must outlive the handshake.
  MSEHandshake(cuid_t cuid, std::shared_ptr<SocketCore> socket, const Option& option);

  void read();
  /// True when nothing is left to send.
  bool send();
  [[nodiscard]] bool getWantRead() const noexcept { return wantRead_; }
  void setWantRead(bool wanted) noexcept { wantRead_ = wanted; }
  [[nodiscard]] bool getWantWrite() const noexcept { return !sendBuffer_.sendBufferIsEmpty(); }

  // Both sides.
  void initEncryptionFacility(bool initiator);
  void sendPublicKey();
  bool receivePublicKey();
  void initCipher(std::string_view infoHash);
  bool receivePad();

  // The initiator.
  void sendInitiatorStep2();
  bool findInitiatorVCMarker();
  bool receiveInitiatorCryptoSelectAndPadDLength();

  // The receiver.
  [[nodiscard]] HandshakeType identifyHandshakeType();
  bool findReceiverHashMarker();
  bool receiveReceiverHashAndPadCLength(std::span<const Candidate> candidates);
  bool receiveReceiverIALength();
  bool receiveReceiverIA();
  void sendReceiverStep2();

  [[nodiscard]] CryptoType getNegotiatedCryptoType() const noexcept { return cryptoType_; }

  /// Ends the handshake: gives `connection` the payload that has arrived already and, if RC4 was
  /// chosen, the two key streams.
  void handOver(PeerConnection& connection);

private:
  static constexpr size_t BUFFER_LENGTH = 636;

  [[nodiscard]] MutableByteView buffered() noexcept { return std::span(rbuf_).first(rbufLength_); }
  /// Whether that many bytes are buffered; asks for more if not.
  [[nodiscard]] bool need(size_t length) noexcept;
  std::string take(size_t length);
  std::string takeDecrypted(size_t length);
  /// Skips a pad up to `marker`, and returns its length.
  std::optional<size_t> skipTo(std::string_view marker, const char* failure);
  void sendEncrypted(std::string bytes);

  [[nodiscard]] std::unique_ptr<ARC4Encryptor> createCipher(std::string_view keyName) const;
  [[nodiscard]] std::string createReq1Hash() const;
  [[nodiscard]] std::string createReq23Hash(std::string_view infoHash) const;
  void verifyVC();
  void receivePadLength(const char* padName);

  cuid_t cuid_;
  std::shared_ptr<SocketCore> socket_;
  const Option& option_;
  bool wantRead_ = false;
  std::array<uint8_t, BUFFER_LENGTH> rbuf_{};
  size_t rbufLength_ = 0;
  SocketBuffer sendBuffer_;
  CryptoType cryptoType_ = CryptoType::NONE;
  std::optional<DHKeyExchange> dh_;
  std::unique_ptr<ARC4Encryptor> encryptor_;
  std::unique_ptr<ARC4Encryptor> decryptor_;
  std::string infoHash_;
  std::string secret_;
  bool initiator_ = true;
  /// The receiver's VC as it will look on the wire.
  std::string initiatorVCMarker_;
  uint16_t padLength_ = 0;
  uint16_t iaLength_ = 0;
  std::string ia_;
};

} // namespace korvo
