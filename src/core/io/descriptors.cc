#include "core/io/descriptors.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/io/retry.h"

namespace korvo {

namespace {

struct ModeForms {
  int flags;
  const char* streamMode;
};

// In the order of IOFile::Mode.
constexpr ModeForms MODES[] = {
    {O_RDONLY, "rb"},
    {O_WRONLY | O_CREAT | O_TRUNC, "wb"},
    {O_WRONLY | O_CREAT | O_APPEND, "ab"},
};

bool isRegular(int fd)
{
  struct stat status {};
  return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

} // namespace

UniqueFd openDescriptor(const std::string& name, IOFile::Mode mode, FileAccess access)
{
  const bool secret = access == FileAccess::OWNER_ONLY && mode != IOFile::READ;
  const mode_t permissions = secret ? 0600 : 0666;
  UniqueFd fd(
      retryOnEintr([&] { return open(name.c_str(), MODES[mode].flags | O_CLOEXEC, permissions); }));
  if (fd && secret && isRegular(fd.get())) {
    // A file left by an earlier run keeps its mode through open(). File systems without modes
    // refuse this, and must stay usable.
    fchmod(fd.get(), permissions);
  }
  return fd;
}

const char* toStreamMode(IOFile::Mode mode) noexcept
{
  return MODES[mode].streamMode;
}

bool writeAll(int fd, std::string_view data) noexcept
{
  while (!data.empty()) {
    const ssize_t written = retryOnEintr([&] { return write(fd, data.data(), data.size()); });
    if (written <= 0) {
      return false;
    }
    data.remove_prefix(static_cast<size_t>(written));
  }
  return true;
}

bool syncIfRegular(int fd) noexcept
{
  return retryOnEintr([fd] { return fsync(fd); }) == 0 || !isRegular(fd);
}

} // namespace korvo
