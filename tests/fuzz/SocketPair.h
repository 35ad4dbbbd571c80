#pragma once

#include <sys/socket.h>

#include <array>
#include <memory>

#include "fuzz.h"
#include "net/socket/SocketCore.h"

namespace korvo::fuzz {

/// A socket for the code under test, and the other end of it. Neither blocks.
class SocketPair {
public:
  SocketPair()
  {
    std::array<int, 2> fds{};
    require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds.data()) == 0);
    socket_ = std::make_shared<SocketCore>(UniqueFd(fds[0]), SOCK_STREAM);
    other_.reset(fds[1]);
  }

  [[nodiscard]] const std::shared_ptr<SocketCore>& socket() const noexcept { return socket_; }

  void deliver(std::string_view bytes) const
  {
    require(send(other_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) == std::ssize(bytes));
  }

  /// What the code under test has sent since the last call.
  [[nodiscard]] std::string collect() const
  {
    std::string sent;
    std::array<char, 4096> buffer;
    for (ssize_t count = 0; (count = recv(other_.get(), buffer.data(), buffer.size(), 0)) > 0;) {
      sent.append(buffer.data(), static_cast<size_t>(count));
    }
    return sent;
  }

private:
  std::shared_ptr<SocketCore> socket_;
  UniqueFd other_;
};

} // namespace korvo::fuzz
