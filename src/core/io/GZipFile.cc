/*
 * Reads and writes through zlib, which owns and closes the descriptor given to gzdopen(). A file
 * being written therefore has two descriptors: zlib works on the duplicate, and written_ keeps the
 * original until onClose() has synced it. An unset written_ tells onClose() that there is nothing
 * to sync.
 */
#include "core/io/GZipFile.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <utility>

#include "core/io/descriptors.h"

namespace korvo {

namespace {

constexpr unsigned STREAM_BUFFER_SIZE = 128_KiB;
constexpr int COMPRESSION_LEVEL = 2;

UniqueFd duplicate(int fd)
{
  return UniqueFd(fcntl(fd, F_DUPFD_CLOEXEC, 0));
}

} // namespace

GZipFile::GZipFile(const std::string& name, Mode mode, FileAccess access)
{
  // Standard input is duplicated so that gzclose() leaves the process's own descriptor open.
  UniqueFd fd = name == STDIN_NAME ? duplicate(STDIN_FILENO) : openDescriptor(name, mode, access);
  if (fd && mode != READ) {
    written_ = std::exchange(fd, duplicate(fd.get()));
  }
  if (!fd) {
    return;
  }
  stream_ = gzdopen(fd.get(), toStreamMode(mode));
  if (stream_ == nullptr) {
    return;
  }
  static_cast<void>(fd.release());
  gzbuffer(stream_, STREAM_BUFFER_SIZE);
  if (mode != READ) {
    gzsetparams(stream_, COMPRESSION_LEVEL, Z_DEFAULT_STRATEGY);
  }
}

GZipFile::~GZipFile()
{
  close();
}

size_t GZipFile::onRead(MutableByteView buffer)
{
  return gzfread(buffer.data(), 1, buffer.size(), stream_);
}

size_t GZipFile::onWrite(ByteView data)
{
  return gzfwrite(data.data(), 1, data.size(), stream_);
}

int GZipFile::onGetByte()
{
  return gzgetc(stream_);
}

int GZipFile::onFlush()
{
  return gzflush(stream_, Z_NO_FLUSH);
}

int GZipFile::onClose()
{
  // Must be asked first, since gzclose() frees the stream.
  const bool failedEarlier = isError();
  const bool closed = gzclose(std::exchange(stream_, nullptr)) == Z_OK;
  if (!written_) {
    return closed ? 0 : -1;
  }
  // gzclose() writes the last compressed data and the trailer, so an earlier sync would miss them.
  const bool synced = syncIfRegular(written_.get());
  return written_.close() && synced && closed && !failedEarlier ? 0 : -1;
}

bool GZipFile::isError() const
{
  int error = Z_OK;
  gzerror(stream_, &error);
  return error != Z_OK;
}

bool GZipFile::isEOF() const
{
  return gzeof(stream_) != 0;
}

} // namespace korvo
