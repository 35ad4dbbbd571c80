/*
 * Backs the IOFile hooks with a C stream; the public wrappers reach them only while stream_ is
 * set. Writing leaves a mark that closing consults to decide whether to flush and sync. Closing
 * also clears stream_, so the destructor does nothing after an explicit close().
 */
#include "core/io/BufferedFile.h"

#include <unistd.h>

#include <utility>

#include "core/io/descriptors.h"

namespace korvo {

BufferedFile::BufferedFile(const std::string& name, Mode mode, FileAccess access)
{
  if (name == STDIN_NAME) {
    stream_ = stdin;
  } else if (UniqueFd fd = openDescriptor(name, mode, access)) {
    stream_ = fdopen(fd.get(), toStreamMode(mode));
    // From here on fclose() closes the descriptor; had fdopen() failed, fd would still close it.
    if (stream_ != nullptr) {
      static_cast<void>(fd.release());
    }
  }
}

BufferedFile::BufferedFile(FILE* stream) : stream_(stream) {}

BufferedFile::~BufferedFile()
{
  close();
}

bool BufferedFile::supportsColor() const
{
  return isOpen() && isatty(fileno(stream_)) == 1;
}

size_t BufferedFile::onRead(MutableByteView buffer)
{
  return buffer.empty() ? 0 : std::fread(buffer.data(), 1, buffer.size(), stream_);
}

size_t BufferedFile::onWrite(ByteView data)
{
  written_ = true;
  return data.empty() ? 0 : std::fwrite(data.data(), 1, data.size(), stream_);
}

int BufferedFile::onGetByte()
{
  return getc_unlocked(stream_);
}

int BufferedFile::onFlush()
{
  return std::fflush(stream_);
}

int BufferedFile::onClose()
{
  FILE* stream = std::exchange(stream_, nullptr);
  // The flush must precede the sync, which covers only what has left the stream's buffer.
  const bool stored = !written_ || (std::fflush(stream) == 0 && std::ferror(stream) == 0 &&
                                    syncIfRegular(fileno(stream)));
  const bool closed = stream == stdin || stream == stderr || std::fclose(stream) == 0;
  return stored && closed ? 0 : -1;
}

bool BufferedFile::isError() const
{
  return std::ferror(stream_) != 0;
}

bool BufferedFile::isEOF() const
{
  return std::feof(stream_) != 0;
}

} // namespace korvo
