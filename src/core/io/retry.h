#pragma once

#include <cerrno>

namespace korvo {

/// Repeats a system call while it fails with EINTR: `retryOnEintr([&] { return fsync(fd); })`.
template <typename Call>
auto retryOnEintr(Call call)
{
  auto result = call();
  while (result == -1 && errno == EINTR) {
    result = call();
  }
  return result;
}

} // namespace korvo
