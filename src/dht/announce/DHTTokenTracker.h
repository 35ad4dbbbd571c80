#pragma once

#include "dht/routing/DHTNode.h"

namespace korvo {

/// Hands out the tokens with which a node proves, when it announces, that it can receive at the
/// address it claims (BEP 5). A token outlasts one change of the secret, but not two.
class DHTTokenTracker {
public:
  DHTTokenTracker();

  /// Both throw DlAbortEx when `ipAddress` is not numeric.
  [[nodiscard]] std::string generateToken(const DHTID& infoHash, const std::string& ipAddress,
                                          uint16_t port) const;
  [[nodiscard]] bool validateToken(std::string_view token, const DHTID& infoHash,
                                   const std::string& ipAddress, uint16_t port) const;

  void updateTokenSecret();

private:
  using Secret = std::array<uint8_t, 4>;

  Secret current_{};
  Secret previous_{};
};

} // namespace korvo
