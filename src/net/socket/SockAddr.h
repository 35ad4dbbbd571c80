#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include "core/address/address.h"

namespace korvo {

union sockaddr_union {
  sockaddr_storage storage;
  sockaddr sa;
  sockaddr_in in;
  sockaddr_in6 in6;
};

/// A socket address of any family. A new one is room for the system to fill.
struct SockAddr {
  sockaddr_union su{};
  socklen_t length = sizeof(sockaddr_union);

  [[nodiscard]] int family() const noexcept { return su.sa.sa_family; }
  /// Throws DlAbortEx.
  [[nodiscard]] Endpoint toEndpoint() const { return util::getNumericNameInfo(&su.sa, length); }
};

} // namespace korvo
