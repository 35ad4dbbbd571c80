#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "core/Immortal.h"
#include "net/socket/SockAddr.h"

namespace korvo {

class TLSContext;

/// What all sockets of the process share. Others set it through SocketCore's static functions.
struct SocketSettings {
  int protocolFamily = AF_UNSPEC;
  /// The value of the IP header's field: the code point shifted left by two.
  int ipDscp = 0;
  int recvBufferSize = 0;
  /// The addresses of each configured interface.
  std::vector<std::vector<SockAddr>> bindAddrsList;
  /// The interface whose turn it is to make a connection.
  size_t nextInterface = 0;
  std::shared_ptr<TLSContext> clientTlsContext;
  std::shared_ptr<TLSContext> serverTlsContext;
};

inline SocketSettings& socketSettings() noexcept
{
  static Immortal<SocketSettings> settings;
  return *settings;
}

} // namespace korvo
