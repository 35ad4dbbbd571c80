#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/time/Timer.h"
#include "net/socket/SocketCore.h"

namespace korvo {

namespace bittorrent {

/// The announcement (BEP 14) that peers of the torrent `infoHash` find us on `port`.
[[nodiscard]] std::string createLpdRequest(const std::string& multicastAddress,
                                           uint16_t multicastPort, std::string_view infoHash,
                                           uint16_t port);

} // namespace bittorrent

/// Announces one torrent to the local network, once in each period.
class LpdMessageDispatcher {
public:
  LpdMessageDispatcher(std::string infoHash, uint16_t port, std::string multicastAddress,
                       uint16_t multicastPort, std::chrono::seconds period);

  /// An empty `localAddr` leaves the interface to the system. False after a logged failure.
  bool init(const std::string& localAddr, uint8_t ttl, bool loop);

  /// Whether the whole announcement went out. Throws a RecoverableException on a socket error.
  bool sendMessage();

  /// True at first, and again a period after each resetAnnounceTimer().
  [[nodiscard]] bool isAnnounceReady() const noexcept { return timer_.elapsed() >= period_; }
  void resetAnnounceTimer() noexcept { timer_ = global::wallclock(); }

  [[nodiscard]] const std::string& getInfoHash() const noexcept { return infoHash_; }

private:
  SocketCore socket_{SOCK_DGRAM};
  std::string infoHash_;
  std::string multicastAddress_;
  uint16_t multicastPort_;
  Timer timer_ = Timer::zero();
  std::chrono::seconds period_;
  std::string request_;
};

} // namespace korvo
