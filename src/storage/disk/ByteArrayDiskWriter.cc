/*
 * Implements bounded writes and clamped reads on a string that stands for the file.
 */
#include "storage/disk/ByteArrayDiskWriter.h"

#include <algorithm>

#include "core/Exception.h"
#include "core/text/fmt.h"

namespace korvo {

void ByteArrayDiskWriter::writeData(ByteView data, int64_t offset)
{
  // Subtracting from the maximum avoids the overflow that offset + size could cause.
  if (offset < 0 || offset > maxLength_ - std::ssize(data)) {
    throw DlAbortEx(fmt("Maximum length(%lu) exceeded.", static_cast<size_t>(maxLength_)));
  }
  const auto position = static_cast<size_t>(offset);
  // With 3 bytes held, writing 2 at offset 5 first pads to 5, then extends to 7.
  bytes_.resize(std::max(bytes_.size(), position));
  bytes_.replace(position, data.size(), asChars(data));
}

size_t ByteArrayDiskWriter::readData(MutableByteView buffer, int64_t offset)
{
  const ByteView rest =
      asBytes(bytes_).subspan(std::min(bytes_.size(), static_cast<size_t>(offset)));
  const size_t count = std::min(buffer.size(), rest.size());
  std::copy_n(rest.data(), count, buffer.data());
  return count;
}

} // namespace korvo
