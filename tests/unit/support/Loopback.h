#pragma once

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "net/socket/SocketCore.h"

namespace korvo::test {

/// How long a test waits for something that must happen.
inline constexpr std::chrono::seconds PATIENCE{20};

/// Both ends of a TCP connection, non-blocking.
struct Loopback {
  explicit Loopback(const std::string& address = "127.0.0.1")
  {
    SocketCore listener;
    listener.bind(address, 0, AF_UNSPEC);
    listener.beginListen();
    client->establishConnection(address, listener.getAddrInfo().port);
    if (!listener.isReadable(PATIENCE) || !client->isWritable(PATIENCE)) {
      throw std::runtime_error("no connection to " + address);
    }
    server = listener.acceptConnection();
  }

  std::shared_ptr<SocketCore> client = std::make_shared<SocketCore>();
  std::shared_ptr<SocketCore> server;
};

/// Waits for exactly `length` bytes.
inline std::string receive(SocketCore& socket, size_t length)
{
  std::string data(length, '\0');
  for (size_t filled = 0; filled < length;) {
    const size_t read = socket.readData(asMutableBytes(data).subspan(filled));
    if (read == 0 && !(socket.wantRead() && socket.isReadable(PATIENCE))) {
      throw std::runtime_error("the data did not arrive");
    }
    filled += read;
  }
  return data;
}

/// Makes the kernel answer the socket's peer with a reset, and closes the socket.
inline void resetConnection(SocketCore& socket)
{
  const linger abort{1, 0};
  setsockopt(socket.getSockfd(), SOL_SOCKET, SO_LINGER, &abort, sizeof(abort));
  socket.closeConnection();
}

} // namespace korvo::test
