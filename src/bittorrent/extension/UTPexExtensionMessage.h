#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bittorrent/extension/ExtensionMessage.h"
#include "bittorrent/extension/ExtensionMessageRegistry.h"

namespace korvo {

class Peer;
class PeerStorage;

/// Peer exchange (BEP 11): the peers that the sender has lately met and lost.
class UTPexExtensionMessage final : public ExtensionMessage {
public:
  using Peers = std::vector<std::shared_ptr<Peer>>;

  static constexpr std::string_view EXTENSION_NAME = EXTENSION_NAMES[UT_PEX];
  /// How often a message is sent, and so how old its news may be.
  static constexpr std::chrono::minutes DEFAULT_INTERVAL{1};
  static constexpr size_t MAX_PEERS = 50;

  /// The peers of a received message go to `peerStorage`.
  UTPexExtensionMessage(PeerStorage& peerStorage, uint8_t id) noexcept
      : peerStorage_(peerStorage), id_(id)
  {}
  /// `data` begins with the extended id. Only bytes that are not bencode throw DlAbortEx.
  [[nodiscard]] static std::unique_ptr<UTPexExtensionMessage> create(PeerStorage& peerStorage,
                                                                     ByteView data);

  // Both refuse old news, and a peer whose listening port is not known.
  bool addFreshPeer(const std::shared_ptr<Peer>& peer);
  bool addDroppedPeer(const std::shared_ptr<Peer>& peer);
  [[nodiscard]] bool freshPeersAreFull() const noexcept { return fresh_.size() >= MAX_PEERS; }
  [[nodiscard]] bool droppedPeersAreFull() const noexcept { return dropped_.size() >= MAX_PEERS; }
  [[nodiscard]] const Peers& getFreshPeers() const noexcept { return fresh_; }
  [[nodiscard]] const Peers& getDroppedPeers() const noexcept { return dropped_; }

  [[nodiscard]] uint8_t getExtensionMessageID() const override { return id_; }
  [[nodiscard]] std::string_view getExtensionName() const override { return EXTENSION_NAME; }
  [[nodiscard]] std::string getPayload() const override;
  [[nodiscard]] std::string toString() const override;
  void doReceivedAction() override;

private:
  PeerStorage& peerStorage_;
  uint8_t id_;
  Peers fresh_;
  Peers dropped_;
};

} // namespace korvo
