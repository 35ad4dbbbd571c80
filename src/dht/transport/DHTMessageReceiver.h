#pragma once

#include <memory>
#include <string>

#include "core/bytes.h"

namespace korvo {

class DHTAbstractMessage;
class DHTInstance;
class DHTMessage;
class DHTMessageTracker;

/// Turns each received datagram into a message and acts on it.
class DHTMessageReceiver {
public:
  /// Both must outlive the receiver.
  DHTMessageReceiver(DHTInstance& dht, DHTMessageTracker& tracker) noexcept;

  /// Returns the message that was handled. A datagram of no use is logged, gets no answer and comes
  /// back as a DHTUnknownMessage; nothing that a sender does makes this throw.
  std::unique_ptr<DHTMessage> receiveMessage(const std::string& ipAddress, uint16_t port,
                                             ByteView datagram);

  /// Gives up on the queries whose time has run out.
  void handleTimeout();

private:
  /// Empty for a datagram of no use.
  std::unique_ptr<DHTMessage> handleDatagram(const std::string& ipAddress, uint16_t port,
                                             ByteView datagram);
  void onMessageReceived(DHTAbstractMessage& message);
  std::unique_ptr<DHTMessage> handleUnknownMessage(ByteView datagram, const std::string& ipAddress,
                                                   uint16_t port);

  DHTInstance& dht_;
  DHTMessageTracker& tracker_;
};

} // namespace korvo
