#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

inline constexpr size_t DHT_ID_LENGTH = 20;

/// A node ID or an info hash. Comparing two arrays compares them as 160-bit big-endian numbers.
using DHTID = std::array<uint8_t, DHT_ID_LENGTH>;

namespace dht {

/// The first DHT_ID_LENGTH bytes, which the caller has checked to be there.
[[nodiscard]] DHTID toID(std::string_view bytes) noexcept;
[[nodiscard]] DHTID randomID();
[[nodiscard]] std::string toHex(const DHTID& id);

} // namespace dht

/// One participant of the DHT. The routing table, messages and tasks share one object per node, so
/// that a time-out counted by one of them is seen by all.
class DHTNode {
public:
  /// A node with a random ID: the local node, or an address whose ID a ping is yet to tell.
  DHTNode();
  /// A node that was only heard of. It starts with one failure against it.
  explicit DHTNode(const DHTID& id, std::string ipAddress = {}, uint16_t port = 0);

  [[nodiscard]] const DHTID& getID() const noexcept { return id_; }
  [[nodiscard]] const std::string& getIPAddress() const noexcept { return ipAddress_; }
  void setIPAddress(std::string ipAddress) { ipAddress_ = std::move(ipAddress); }
  [[nodiscard]] uint16_t getPort() const noexcept { return port_; }
  void setPort(uint16_t port) noexcept { port_ = port; }
  [[nodiscard]] std::chrono::milliseconds getRTT() const noexcept { return rtt_; }
  void setRTT(std::chrono::milliseconds rtt) noexcept { rtt_ = rtt; }

  [[nodiscard]] bool isAt(std::string_view ipAddress, uint16_t port) const noexcept
  {
    return port_ == port && ipAddress_ == ipAddress;
  }

  /// A bad node is never handed out or saved, and is the only kind that a full bucket replaces.
  [[nodiscard]] bool isBad() const noexcept { return condition_ > MAX_FAILURES; }
  void markGood() noexcept { condition_ = 0; }
  void timeout() noexcept { ++condition_; }

  /// Compares the IDs only.
  bool operator==(const DHTNode& other) const noexcept { return id_ == other.id_; }

  [[nodiscard]] std::string toString() const;

private:
  static constexpr int MAX_FAILURES = 4;

  DHTID id_;
  std::string ipAddress_;
  uint16_t port_ = 0;
  std::chrono::milliseconds rtt_{0};
  int condition_ = 0;
};

using DHTNodes = std::vector<std::shared_ptr<DHTNode>>;

} // namespace korvo
