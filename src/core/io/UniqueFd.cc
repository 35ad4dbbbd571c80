#include "core/io/UniqueFd.h"

#include <unistd.h>

#include <cerrno>

namespace korvo {

void UniqueFd::reset(int fd) noexcept
{
  const int savedErrno = errno;
  static_cast<void>(close());
  errno = savedErrno;
  fd_ = fd;
}

bool UniqueFd::close() noexcept
{
  // Linux releases the descriptor even when close is interrupted, so it is never repeated.
  return fd_ == -1 || ::close(release()) == 0 || errno == EINTR;
}

} // namespace korvo
