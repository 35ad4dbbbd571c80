#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "bittorrent/extension/ExtensionMessageRegistry.h"
#include "core/bytes.h"
#include "core/cuid.h"
#include "core/time/Timer.h"

namespace korvo {

class BtMessageDispatcher;
struct PeerSessionResource;

/// One peer of a torrent: where it is, which command uses it and, while it is connected, the state
/// of that connection (its "session"). Always held by shared pointer.
class Peer {
public:
  static constexpr size_t ID_LENGTH = 20;

  /// `ipAddress` is numeric. `incoming`: the peer connected to us, so nothing may listen on `port`.
  Peer(std::string ipAddress, uint16_t port, bool incoming = false);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  [[nodiscard]] const std::string& getIPAddress() const noexcept { return ipAddress_; }

  /// The port to connect to, which the peer may correct in its extension handshake.
  [[nodiscard]] uint16_t getPort() const noexcept { return port_; }
  void setPort(uint16_t port) noexcept { port_ = port; }
  /// The port given at construction; with the address, the peer's identity in the peer store.
  [[nodiscard]] uint16_t getInitialPort() const noexcept { return initialPort_; }

  /// The command that has checked the peer out; 0 for none.
  [[nodiscard]] cuid_t getCuid() const noexcept { return cuid_; }
  void usedBy(cuid_t cuid) noexcept { cuid_ = cuid; }

  /// ID_LENGTH bytes, all zero until the peer's handshake has arrived.
  [[nodiscard]] std::string_view getPeerId() const noexcept { return {id_.data(), id_.size()}; }
  void setPeerId(std::string_view id);

  [[nodiscard]] const Timer& getFirstContactTime() const noexcept { return firstContactTime_; }
  [[nodiscard]] const Timer& getDropStartTime() const noexcept { return dropStartTime_; }
  void startDrop();

  /// Whether the peer has every piece.
  [[nodiscard]] bool isSeeder() const noexcept { return seeder_; }

  [[nodiscard]] bool isIncomingPeer() const noexcept { return incoming_; }
  void setIncomingPeer(bool incoming) noexcept { incoming_ = incoming; }

  /// Found by local peer discovery: such a peer gets neither peer exchange nor the DHT.
  [[nodiscard]] bool isLocalPeer() const noexcept { return local_; }
  void setLocalPeer(bool local) noexcept { local_ = local; }

  /// The connection ended by the peer closing it or by inactivity, not by a fault.
  [[nodiscard]] bool isDisconnectedGracefully() const noexcept { return disconnectedGracefully_; }
  void setDisconnectedGracefully(bool value) noexcept { disconnectedGracefully_ = value; }

  /// Starts a fresh session for a download of these sizes.
  void allocateSessionResource(int32_t pieceLength, int64_t totalLength);
  void releaseSessionResource();
  [[nodiscard]] bool isActive() const noexcept { return session_ != nullptr; }

  // Everything below requires isActive().

  /// Replaces the peer's bitfield by an empty one, once a magnet link's size is known.
  void reconfigureSessionResource(int32_t pieceLength, int64_t totalLength);

  [[nodiscard]] bool amChoking() const;
  void amChoking(bool value);
  [[nodiscard]] bool amInterested() const;
  void amInterested(bool value);
  [[nodiscard]] bool peerChoking() const;
  void peerChoking(bool value);
  [[nodiscard]] bool peerInterested() const;
  void peerInterested(bool value);

  // The chokers' verdict, which the connection then turns into choke and unchoke messages.
  void chokingRequired(bool value);
  [[nodiscard]] bool optUnchoking() const;
  void optUnchoking(bool value);
  [[nodiscard]] bool shouldBeChoking() const;
  /// A request to the peer has timed out. Setting it also has the peer choked.
  [[nodiscard]] bool snubbing() const;
  void snubbing(bool value);

  void updateUploadSpeed(size_t bytes);
  void updateUploadLength(size_t bytes);
  void updateDownload(size_t bytes);
  /// Bytes per second.
  [[nodiscard]] int calculateUploadSpeed();
  [[nodiscard]] int calculateDownloadSpeed();
  [[nodiscard]] const Timer& getLastDownloadUpdate() const;
  [[nodiscard]] const Timer& getLastAmUnchoking() const;

  /// `operation`: 1 sets the piece's bit, 0 clears it.
  void updateBitfield(size_t index, int operation);
  /// Ignores a bitfield of the wrong length.
  void setBitfield(ByteView bitfield);
  void setAllBitfield();
  [[nodiscard]] ByteView getBitfield() const;
  [[nodiscard]] size_t getBitfieldLength() const;
  [[nodiscard]] bool hasPiece(size_t index) const;
  [[nodiscard]] int64_t getCompletedLength() const;

  // What the peer's handshake offered.
  [[nodiscard]] bool isFastExtensionEnabled() const;
  void setFastExtensionEnabled(bool enabled);
  [[nodiscard]] bool isExtendedMessagingEnabled() const;
  void setExtendedMessagingEnabled(bool enabled);
  [[nodiscard]] bool isDHTEnabled() const;
  void setDHTEnabled(bool enabled);

  // The pieces that we may request while the peer chokes us.
  void addPeerAllowedIndex(size_t index);
  [[nodiscard]] bool isInPeerAllowedIndexSet(size_t index) const;
  [[nodiscard]] size_t countPeerAllowedIndexSet() const;
  [[nodiscard]] const std::set<size_t>& getPeerAllowedIndexSet() const;

  // The pieces that the peer may request while we choke it.
  void addAmAllowedIndex(size_t index);
  [[nodiscard]] bool isInAmAllowedIndexSet(size_t index) const;

  /// The id under which the peer wants to receive an extension's messages; 0 for none.
  [[nodiscard]] uint8_t getExtensionMessageID(BtExtension key) const;
  void setExtension(BtExtension key, uint8_t id);

  /// `dispatcher` must outlive the session.
  void setBtMessageDispatcher(BtMessageDispatcher* dispatcher);
  /// The blocks queued for the peer; 0 without a dispatcher.
  [[nodiscard]] size_t countOutstandingUpload() const;

private:
  [[nodiscard]] PeerSessionResource& session() const;
  void updateSeeder();

  std::string ipAddress_;
  uint16_t port_;
  uint16_t initialPort_;
  cuid_t cuid_ = 0;
  std::array<char, ID_LENGTH> id_{};
  Timer firstContactTime_;
  Timer dropStartTime_;
  bool seeder_ = false;
  std::unique_ptr<PeerSessionResource> session_;
  bool incoming_;
  bool local_ = false;
  bool disconnectedGracefully_ = false;
};

/// Ordered by object identity.
using PeerSet = std::set<std::shared_ptr<Peer>>;

} // namespace korvo
