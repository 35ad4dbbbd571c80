/*
 * Keeps the number of open files within a shared bound by asking the registered adaptors, from a
 * random one on, to close files before another is opened.
 */
#include "storage/disk/OpenedFileCounter.h"

#include <algorithm>
#include <cassert>

#include "core/crypto/random.h"
#include "storage/disk/MultiDiskAdaptor.h"

namespace korvo {

void OpenedFileCounter::ensureMaxOpenFileLimit()
{
  if (numOpenFiles_ < maxOpenFiles_ || adaptors_.empty()) {
    return;
  }
  const auto start =
      static_cast<size_t>(SimpleRandomizer::getInstance().getRandomNumber(std::ssize(adaptors_)));
  for (size_t i = 0; i < adaptors_.size() && numOpenFiles_ >= maxOpenFiles_; ++i) {
    MultiDiskAdaptor& adaptor = *adaptors_[(start + i) % adaptors_.size()];
    // Leaves room for the new file: with 10 open and the limit lowered to 7, 10 + 1 - 7 = 4 are to
    // be closed, which leaves 6.
    numOpenFiles_ -= adaptor.tryCloseFile(numOpenFiles_ + 1 - maxOpenFiles_);
  }
}

void OpenedFileCounter::addOpenedFile(MultiDiskAdaptor& adaptor)
{
  if (std::ranges::find(adaptors_, &adaptor) == adaptors_.end()) {
    adaptors_.push_back(&adaptor);
  }
  ++numOpenFiles_;
}

void OpenedFileCounter::reduceNumOfOpenedFile(MultiDiskAdaptor& adaptor, size_t count) noexcept
{
  assert(count <= numOpenFiles_);
  std::erase(adaptors_, &adaptor);
  numOpenFiles_ -= count;
}

} // namespace korvo
