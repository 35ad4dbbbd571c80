#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "net/socket/SocketCore.h"

namespace korvo {

class Peer;

/// A peer that announced itself on the local network.
struct LpdMessage {
  std::shared_ptr<Peer> peer;
  /// 20 raw bytes.
  std::string infoHash;
};

/// Listens to the announcements (BEP 14) on the local network, for all torrents.
class LpdMessageReceiver {
public:
  /// So many invalid datagrams in a row end a receiveMessage(): a flood cannot hold the loop.
  static constexpr int MAX_DATAGRAMS_PER_CALL = 16;

  LpdMessageReceiver(std::string multicastAddress, uint16_t multicastPort);

  /// Joins the group on the interface with this address, or on any when it is empty. False after a
  /// logged failure.
  bool init(const std::string& localAddr);

  /// The next valid announcement, without waiting for one.
  [[nodiscard]] std::optional<LpdMessage> receiveMessage();

  [[nodiscard]] const SocketCore& getSocket() const noexcept { return socket_; }
  [[nodiscard]] const std::string& getLocalAddress() const noexcept { return localAddress_; }

private:
  SocketCore socket_{SOCK_DGRAM};
  std::string multicastAddress_;
  uint16_t multicastPort_;
  std::string localAddress_;
};

} // namespace korvo
