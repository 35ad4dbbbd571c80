#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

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
};

} // namespace korvo
