/*
 * Builds whole-line and whole-file reading on the hooks that subclasses supply.
 */
#include "core/io/IOFile.h"

#include <array>

namespace korvo {

std::string IOFile::getLine()
{
  std::string line;
  if (!eof()) {
    for (int byte = onGetByte(); byte != -1 && byte != '\n'; byte = onGetByte()) {
      line += static_cast<char>(byte);
    }
  }
  return line;
}

size_t IOFile::transfer(std::string& out)
{
  const size_t before = out.size();
  std::array<uint8_t, 4_KiB> block;
  size_t length = 0;
  // A full block may have more behind it: 8192 bytes take three reads, the last giving 0.
  do {
    length = read(block);
    out += asChars(ByteView(block).first(length));
  } while (length == block.size());
  return out.size() - before;
}

} // namespace korvo
