/*
 * Reads a file through one fixed buffer and hands each piece to a callback until the end, an error
 * or a refusal.
 */
#include "core/io/readBlocks.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>

#include "core/io/UniqueFd.h"
#include "core/io/retry.h"

namespace korvo {

namespace {

constexpr size_t BLOCK_LENGTH = 4096;

UniqueFd openForReading(const std::string& path)
{
  if (path == "/dev/stdin") {
    // A duplicate, so closing it on return leaves descriptor 0 open.
    return UniqueFd(fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
  }
  return UniqueFd(retryOnEintr([&] { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }));
}

} // namespace

bool readBlocks(const std::string& path, const std::function<bool(std::string_view)>& consume)
{
  const UniqueFd file = openForReading(path);
  if (!file) {
    return false;
  }
  std::array<char, BLOCK_LENGTH> block{};
  for (;;) {
    const ssize_t size = retryOnEintr([&] { return read(file.get(), block.data(), block.size()); });
    if (size <= 0) {
      return size == 0;
    }
    // The view points into `block`, which the next read overwrites; `consume` must copy what it
    // keeps.
    if (!consume({block.data(), static_cast<size_t>(size)})) {
      return false;
    }
  }
}

} // namespace korvo
