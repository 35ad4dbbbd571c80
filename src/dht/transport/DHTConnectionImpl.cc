/*
 * Wraps one UDP socket for a DHT of a single address family. A bind() has to come first, since it
 * settles the port and makes the socket non-blocking; after that, receiving and sending pass
 * straight to the socket.
 */
#include "dht/transport/DHTConnectionImpl.h"

#include <sys/socket.h>

#include <algorithm>
#include <vector>

#include "core/Exception.h"
#include "core/crypto/random.h"
#include "core/log/log.h"
#include "net/socket/SocketCore.h"

namespace korvo {

DHTConnectionImpl::DHTConnectionImpl(int family)
    : socket_(std::make_shared<SocketCore>(SOCK_DGRAM)), family_(family)
{}

bool DHTConnectionImpl::bind(uint16_t& port, const std::string& address)
{
  const int version = family_ == AF_INET ? 4 : 6;
  try {
    socket_->bind(address, port, family_);
    socket_->setNonBlockingMode();
    // Read back from the socket, because with port 0 the system chooses one.
    port = socket_->getAddrInfo().port;
    KV_LOG_NOTICE(_("IPv%d DHT: listening on UDP port %u"), version, port);
    return true;
  } catch (const RecoverableException& e) {
    KV_LOG_ERROR_EX(e, "IPv%d DHT: failed to bind UDP port %u", version, port);
    return false;
  }
}

bool DHTConnectionImpl::bind(uint16_t& port, const std::string& address, SegList<int> ports)
{
  std::vector<uint16_t> candidates;
  while (ports.hasNext()) {
    candidates.push_back(static_cast<uint16_t>(ports.next()));
  }
  std::shuffle(candidates.begin(), candidates.end(), SimpleRandomizer::getInstance());
  // Stops at the first port that binds. An empty list gives false and leaves `port` as it was; if
  // all fail, `port` holds the last one tried.
  return std::ranges::any_of(candidates, [&](uint16_t candidate) {
    port = candidate;
    return bind(port, address);
  });
}

size_t DHTConnectionImpl::receiveMessage(MutableByteView buffer, Endpoint& sender)
{
  return socket_->readDataFrom(buffer, sender);
}

size_t DHTConnectionImpl::sendMessage(ByteView datagram, const std::string& ipAddress,
                                      uint16_t port)
{
  return socket_->writeData(datagram, ipAddress, port);
}

} // namespace korvo
