// Preloaded, this library makes calls fail. A test arms a fault by creating a file of its name in
// the folder KORVO_TEST_FAULTS; the fault strikes once and removes the file.

#include <sys/epoll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/Exception.h"

namespace {

bool strikes(const char* fault)
{
  const char* folder = std::getenv("KORVO_TEST_FAULTS");
  return folder != nullptr && unlink((std::filesystem::path(folder) / fault).c_str()) == 0;
}

/// The tests' downloads have no extension, unlike their control files.
bool isDownload(int fd)
{
  const auto path = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd));
  return is_regular_file(path) && !path.has_extension();
}

} // namespace

extern "C" [[gnu::visibility("default")]] int fsync(int fd)
{
  if (isDownload(fd) && strikes("sync")) {
    errno = EIO;
    return -1;
  }
  return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" [[gnu::visibility("default")]] int epoll_wait(int epfd, epoll_event* events,
                                                         int maxevents, int timeout)
{
  if (strikes("turn")) {
    throw korvo::DlAbortEx("The turn has failed.");
  }
  return epoll_pwait(epfd, events, maxevents, timeout, nullptr);
}
