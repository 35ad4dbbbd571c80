/*
 * Reads and writes one file through a descriptor, with an optional shared mapping. writeChunks()
 * copies into the mapping if ensureMmapWrite() provides one that covers the write, and otherwise
 * calls writePlainly(). Writes and truncations set unsynced_, which survives closeFile();
 * flushOSBuffers() then syncs, reopening the file if need be. The error of a failed sync or close
 * stays in syncError_, and later flushes throw it again.
 */
#include "storage/disk/DefaultDiskWriter.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "core/Exception.h"
#include "core/io/File.h"
#include "core/io/paths.h"
#include "core/io/retry.h"
#include "core/log/log.h"
#include "core/text/strings.h"
#include "storage/disk/DiskWriterFactory.h"

namespace korvo {

namespace {

// Bounds the array on the stack of writePlainly(); a longer list takes several calls.
constexpr size_t MAX_CHUNKS_PER_CALL = 256;

error_code::Value writeErrorCode(int errNum)
{
  return errNum == ENOSPC ? error_code::NOT_ENOUGH_DISK_SPACE : error_code::FILE_IO_ERROR;
}

std::string describeWriteError(const std::string& filename, int errNum)
{
  return fmt(_("Failed to write into the file %s, cause: %s"), filename.c_str(),
             util::safeStrerror(errNum).c_str());
}

/// A mapped write into a hole that the disk has no room for is a SIGBUS, not an error. Sets errno
/// on a failure.
bool reserveSpace(int fd, int64_t size)
{
  // Mode 0 reserves space for the holes and leaves existing data in place.
  if (retryOnEintr([&] { return fallocate(fd, 0, 0, size); }) == 0) {
    return true;
  }
  // Without fallocate, the file may still have been filled with zeros.
  constexpr int64_t statBlockSize = 512;
  struct stat status {};
  // errno is tested before fstat() can change it. A size of 1 MiB passes with 2048 blocks or more;
  // fewer mean that part of the file has no space of its own yet.
  return errno == EOPNOTSUPP && fstat(fd, &status) == 0 && status.st_blocks * statBlockSize >= size;
}

} // namespace

std::unique_ptr<DiskWriter> DefaultDiskWriterFactory::newDiskWriter(const std::string& filename)
{
  return std::make_unique<DefaultDiskWriter>(filename);
}

// An error met while closing here goes no further than syncError_, so a caller who must learn of
// lost writes has to flush first.
DefaultDiskWriter::~DefaultDiskWriter()
{
  closeFile();
}

bool DefaultDiskWriter::tryOpen(int flags)
{
  closeFile();
  fd_.reset(retryOnEintr([&] { return ::open(filename_.c_str(), flags | O_CLOEXEC, 0666); }));
  return static_cast<bool>(fd_);
}

void DefaultDiskWriter::open(int flags)
{
  if (!tryOpen(flags)) {
    // Saved before the calls below can overwrite it.
    const int errNum = errno;
    throw DlAbortEx(errNum,
                    fmt(_("Failed to open the file %s, cause: %s"), filename_.c_str(),
                        util::safeStrerror(errNum).c_str()),
                    (flags & O_CREAT) != 0 ? error_code::FILE_CREATE_ERROR
                                           : error_code::FILE_OPEN_ERROR);
  }
}

void DefaultDiskWriter::initAndOpenFile()
{
  constexpr int flags = O_CREAT | O_TRUNC | O_RDWR;
  // The folder is nearly always there.
  if (!tryOpen(flags)) {
    util::mkdirs(File(filename_).getDirname());
    open(flags);
  }
}

void DefaultDiskWriter::openExistingFile()
{
  // readOnly_ takes effect only here, so changing it does not affect a descriptor that is already
  // open.
  open(readOnly_ ? O_RDONLY : O_RDWR);
}

void DefaultDiskWriter::openFile()
{
  try {
    openExistingFile();
  } catch (const DlAbortEx& e) {
    // Creating also truncates, so only a missing file may lead there. A denied permission, for
    // one, is passed on.
    if (e.getErrNum() != ENOENT) {
      throw;
    }
    initAndOpenFile();
  }
}

void DefaultDiskWriter::closeFile()
{
  if (!map_.empty() && unmap()) {
    KV_LOG_INFO("Unmapping file %s succeeded", filename_.c_str());
  }
  // A network file system may report a failed write only here.
  if (fd_ && !fd_.close() && errno != EINTR && unsynced_) {
    // Kept for flushOSBuffers() to throw. EINTR is left out because Linux has released the
    // descriptor by then.
    syncError_ = errno;
  }
}

int64_t DefaultDiskWriter::size() const
{
  return File(filename_).size();
}

bool DefaultDiskWriter::unmap()
{
  // Empties map_ first, so that nothing uses the old address even if munmap() fails.
  const MutableByteView map = std::exchange(map_, {});
  if (munmap(map.data(), map.size()) == 0) {
    return true;
  }
  const std::string cause = util::safeStrerror(errno);
  KV_LOG_ERROR("Unmapping file %s failed: %s", filename_.c_str(), cause.c_str());
  return false;
}

// Prepares a mapping for a write up to `end`, if possible. With a file of 1000 bytes, a write
// ending at 1200 goes out plainly but leaves mapping enabled; once the file has 1200 bytes, a
// write ending there or earlier maps it.
void DefaultDiskWriter::ensureMmapWrite(int64_t end)
{
  if (!map_.empty()) {
    if (std::ssize(map_) < end) {
      unmap();
      // A file that outgrows its mapping is written plainly until enableMmap() is called again.
      mmapEnabled_ = false;
    }
    return;
  }

  const int64_t length = size();
  // An empty file cannot be mapped.
  mmapEnabled_ = length > 0;
  if (!mmapEnabled_ || length < end) {
    return;
  }
  // A failed reservation is handled like a failed mapping; both leave their cause in errno.
  void* address = reserveSpace(fd_.get(), length)
                      ? mmap(nullptr, static_cast<size_t>(length), PROT_READ | PROT_WRITE,
                             MAP_SHARED, fd_.get(), 0)
                      : MAP_FAILED;
  if (address == MAP_FAILED) {
    const std::string cause = util::safeStrerror(errno);
    KV_LOG_WARN("Mapping file %s failed: %s", filename_.c_str(), cause.c_str());
    mmapEnabled_ = false;
    return;
  }
  KV_LOG_DEBUG("Mapping file %s succeeded, length=%ld", filename_.c_str(), length);
  map_ = {static_cast<uint8_t*>(address), static_cast<size_t>(length)};
}

void DefaultDiskWriter::writeChunks(std::span<const ByteView> chunks, int64_t offset)
{
  int64_t end = offset;
  for (const ByteView chunk : chunks) {
    end += std::ssize(chunk);
  }
  if (end == offset) {
    return;
  }
  // Set before writing, since a write that fails may already have stored a part.
  unsynced_ = true;
  if (mmapEnabled_) {
    ensureMmapWrite(end);
  }
  if (map_.empty()) {
    writePlainly(chunks, offset);
    return;
  }
  // The write fits, because ensureMmapWrite() has dropped any mapping shorter than `end`.
  uint8_t* target = map_.data() + offset;
  for (const ByteView chunk : chunks) {
    target = std::copy_n(chunk.data(), chunk.size(), target);
  }
}

// Repeats until all chunks are out, as pwritev() may stop early. For chunks of 100 and 50 bytes
// and a result of 120, the first chunk is dropped and `done` becomes 20, so the next call starts
// there and sends the remaining 30.
void DefaultDiskWriter::writePlainly(std::span<const ByteView> chunks, int64_t offset)
{
  std::array<iovec, MAX_CHUNKS_PER_CALL> vectors;
  size_t done = 0; // Of the first chunk.
  while (!chunks.empty()) {
    const size_t count = std::min(chunks.size(), vectors.size());
    for (size_t i = 0; i < count; ++i) {
      const ByteView rest = chunks[i].subspan(i == 0 ? done : 0);
      vectors[i] = {const_cast<uint8_t*>(rest.data()), rest.size()};
    }
    const ssize_t written = retryOnEintr(
        [&] { return pwritev(fd_.get(), vectors.data(), static_cast<int>(count), offset); });
    // A result of 0 is normal if the first chunk is empty, and the loop below then drops that
    // chunk. Otherwise it would repeat without progress, so it counts as EIO.
    if (written < 0 || (written == 0 && vectors[0].iov_len > 0)) {
      const int errNum = written < 0 ? errno : EIO;
      std::string message = describeWriteError(filename_, errNum);
      if (errNum == ENOSPC) {
        // No other source can help.
        throw DownloadFailureException(errNum, std::move(message), writeErrorCode(errNum));
      }
      throw DlAbortEx(errNum, std::move(message), writeErrorCode(errNum));
    }
    offset += written;
    done += static_cast<size_t>(written);
    for (; !chunks.empty() && done >= chunks.front().size(); chunks = chunks.subspan(1)) {
      done -= chunks.front().size();
    }
  }
}

size_t DefaultDiskWriter::readData(MutableByteView buffer, int64_t offset)
{
  if (!map_.empty()) {
    // An offset past the end leaves nothing to copy and returns 0, as pread() does.
    const ByteView rest = map_.subspan(std::min(map_.size(), static_cast<size_t>(offset)));
    const size_t count = std::min(buffer.size(), rest.size());
    std::copy_n(rest.data(), count, buffer.data());
    return count;
  }
  const ssize_t count =
      retryOnEintr([&] { return pread(fd_.get(), buffer.data(), buffer.size(), offset); });
  if (count < 0) {
    const int errNum = errno;
    throw DlAbortEx(errNum,
                    fmt(_("Failed to read from the file %s, cause: %s"), filename_.c_str(),
                        util::safeStrerror(errNum).c_str()),
                    error_code::FILE_IO_ERROR);
  }
  return static_cast<size_t>(count);
}

void DefaultDiskWriter::requireOpen() const
{
  if (!fd_) {
    throw DlAbortEx("File not yet opened.");
  }
}

void DefaultDiskWriter::truncate(int64_t length)
{
  requireOpen();
  if (!map_.empty()) {
    unmap(); // Touching a mapped page past the new end would be a SIGBUS.
  }
  if (retryOnEintr([&] { return ftruncate(fd_.get(), length); }) != 0) {
    throw DlAbortEx(fmt("File truncation failed. cause: %s", util::safeStrerror(errno).c_str()),
                    error_code::FILE_IO_ERROR);
  }
  // The new size has to reach the disk just as data does.
  unsynced_ = true;
}

void DefaultDiskWriter::allocate(int64_t offset, int64_t length, bool sparse)
{
  requireOpen();
  if (sparse) {
    // Only sets the size, without reserving space: offset 1000 and length 500 give 1500 bytes. A
    // longer file would be cut.
    truncate(offset + length);
  } else if (retryOnEintr([&] { return fallocate(fd_.get(), 0, offset, length); }) != 0) {
    const int errNum = errno;
    throw DlAbortEx(errNum, fmt("fallocate failed. cause: %s", util::safeStrerror(errNum).c_str()),
                    writeErrorCode(errNum));
  }
}

void DefaultDiskWriter::dropCache(int64_t length, int64_t offset)
{
  // The call is only a hint, so its result is ignored. Pages not yet written back stay cached.
  posix_fadvise(fd_.get(), offset, length, POSIX_FADV_DONTNEED);
}

/// Returns the errno of a failure, else 0.
int DefaultDiskWriter::sync() const
{
  // fsync() acts on the file rather than the descriptor, so a reopened one also covers what was
  // written before closeFile().
  UniqueFd reopened;
  if (!fd_) {
    reopened.reset(retryOnEintr([&] { return ::open(filename_.c_str(), O_RDONLY | O_CLOEXEC); }));
    if (!reopened) {
      // A file that has been removed since has nothing left to sync.
      return errno == ENOENT ? 0 : errno;
    }
  }
  const int fd = fd_ ? fd_.get() : reopened.get();
  // EINVAL and EROFS: a special file, such as /dev/null, which cannot be synced.
  if (retryOnEintr([&] { return fsync(fd); }) == 0) {
    return 0;
  }
  // Saved because fstat() may change errno.
  const int errNum = errno;
  struct stat status {};
  const bool special = fstat(fd, &status) == 0 && !S_ISREG(status.st_mode);
  // EROFS is forgiven only for a special file; on a regular one it remains an error.
  return errNum == EINVAL || (errNum == EROFS && special) ? 0 : errNum;
}

void DefaultDiskWriter::flushOSBuffers()
{
  // The system reports a lost write only once: a second sync would succeed.
  if (unsynced_ && syncError_ == 0) {
    syncError_ = sync();
    // Cleared even after a failure, since syncError_ now holds the outcome and keeps needsFlush()
    // true.
    unsynced_ = false;
  }
  if (syncError_ != 0) {
    throw DownloadFailureException(syncError_, describeWriteError(filename_, syncError_),
                                   writeErrorCode(syncError_));
  }
}

} // namespace korvo
