/*
 * Connects two sockets of one process through the kernel, so a test can hold both ends without an
 * address, a port or a listener. A failed call throws with its errno.
 */
#pragma once

#include <sys/socket.h>

#include <array>
#include <memory>
#include <system_error>

#include "net/socket/SocketCore.h"

namespace korvo::test {

/// The two non-blocking ends of one local stream.
inline std::array<std::shared_ptr<SocketCore>, 2> makeSocketPair()
{
  std::array<int, 2> ends{};
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends.data()) != 0) {
    throw std::system_error(errno, std::generic_category(), "socketpair");
  }
  return {std::make_shared<SocketCore>(UniqueFd(ends[0]), SOCK_STREAM),
          std::make_shared<SocketCore>(UniqueFd(ends[1]), SOCK_STREAM)};
}

} // namespace korvo::test
