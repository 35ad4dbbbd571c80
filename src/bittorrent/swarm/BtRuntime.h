#pragma once

#include <cstdint>

namespace korvo {

/// The run-time state that all commands of one torrent share.
class BtRuntime {
public:
  static constexpr int DEFAULT_MAX_PEERS = 55;
  static constexpr int DEFAULT_MIN_PEERS = 40;

  /// Bytes uploaded in earlier sessions, as the control file recorded them.
  [[nodiscard]] int64_t getUploadLengthAtStartup() const noexcept { return uploadLengthAtStartup_; }
  void setUploadLengthAtStartup(int64_t length) noexcept { uploadLengthAtStartup_ = length; }

  /// Every command of the torrent ends when it sees this.
  [[nodiscard]] bool isHalt() const noexcept { return halt_; }
  void setHalt(bool halt) noexcept { halt_ = halt; }

  /// Incoming peers are accepted only once the torrent is ready.
  [[nodiscard]] bool isReady() const noexcept { return ready_; }
  void setReady(bool ready) noexcept { ready_ = ready; }

  /// Peer connections, those still being opened included.
  [[nodiscard]] int getConnections() const noexcept { return connections_; }
  void increaseConnections() noexcept { ++connections_; }
  void decreaseConnections() noexcept { --connections_; }

  /// For both limits, 0 means unlimited.
  [[nodiscard]] int getMaxPeers() const noexcept { return maxPeers_; }
  [[nodiscard]] int getMinPeers() const noexcept { return minPeers_; }

  /// The minimum follows, at four fifths.
  void setMaxPeers(int maxPeers) noexcept
  {
    maxPeers_ = maxPeers;
    minPeers_ = static_cast<int>(int64_t{maxPeers} * 4 / 5);
    if (minPeers_ == 0) {
      minPeers_ = maxPeers;
    }
  }

  [[nodiscard]] bool lessThanMaxPeers() const noexcept
  {
    return maxPeers_ == 0 || connections_ < maxPeers_;
  }

  [[nodiscard]] bool lessThanMinPeers() const noexcept
  {
    return minPeers_ == 0 || connections_ < minPeers_;
  }

  [[nodiscard]] bool lessThanEqMinPeers() const noexcept
  {
    return minPeers_ == 0 || connections_ <= minPeers_;
  }

  /// Whether it is worth asking anybody for further peers.
  [[nodiscard]] bool wantsPeers() const noexcept { return !halt_ && lessThanMinPeers(); }

private:
  int64_t uploadLengthAtStartup_ = 0;
  bool halt_ = false;
  bool ready_ = false;
  int connections_ = 0;
  int maxPeers_ = DEFAULT_MAX_PEERS;
  int minPeers_ = DEFAULT_MIN_PEERS;
};

} // namespace korvo
