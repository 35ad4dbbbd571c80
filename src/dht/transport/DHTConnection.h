#pragma once

#include "core/address/Endpoint.h"
#include "core/bytes.h"

namespace korvo {

/// The datagram transport of one DHT. It never blocks; errors are RecoverableExceptions.
class DHTConnection {
public:
  virtual ~DHTConnection() = default;

  /// Reads one datagram and returns its length; 0 when none is waiting.
  virtual size_t receiveMessage(MutableByteView buffer, Endpoint& sender) = 0;

  /// Returns the number of bytes taken; 0 when there is no room at the moment.
  virtual size_t sendMessage(ByteView datagram, const std::string& ipAddress, uint16_t port) = 0;
};

} // namespace korvo
