#pragma once

#include <memory>

#include "core/containers/SegList.h"
#include "dht/transport/DHTConnection.h"

namespace korvo {

class SocketCore;

/// A DHT's UDP socket.
class DHTConnectionImpl final : public DHTConnection {
public:
  explicit DHTConnectionImpl(int family);

  /// Binds to `address` (empty: any) and `port`, and sets `port` to the one bound. A failure is
  /// logged and gives false.
  bool bind(uint16_t& port, const std::string& address);
  /// Tries the `ports` in random order until one binds.
  bool bind(uint16_t& port, const std::string& address, SegList<int> ports);

  [[nodiscard]] const std::shared_ptr<SocketCore>& getSocket() const noexcept { return socket_; }

  size_t receiveMessage(MutableByteView buffer, Endpoint& sender) override;
  size_t sendMessage(ByteView datagram, const std::string& ipAddress, uint16_t port) override;

private:
  std::shared_ptr<SocketCore> socket_;
  int family_;
};

} // namespace korvo
