#pragma once

#include <cstdint>
#include <span>

#include "core/bytes.h"
#include "core/io/BinaryStream.h"

namespace korvo {

/// One file, or something in memory that stands in for one.
class DiskWriter : public BinaryStream {
public:
  /// Creates the file, or empties it.
  virtual void initAndOpenFile() = 0;
  /// Opens the file, creating it when it is missing.
  virtual void openFile() = 0;
  virtual void openExistingFile() = 0;
  /// Never throws; a failure is kept for flushOSBuffers().
  virtual void closeFile() = 0;
  [[nodiscard]] virtual int64_t size() const = 0;

  /// Writes the chunks one after the other.
  virtual void writeChunks(std::span<const ByteView> chunks, int64_t offset)
  {
    for (const ByteView chunk : chunks) {
      writeData(chunk, offset);
      offset += std::ssize(chunk);
    }
  }

  /// These two take effect at the next open.
  virtual void enableReadOnly() {}
  virtual void disableReadOnly() {}
  /// Lets later writes go through a memory mapping, where the file already covers them.
  virtual void enableMmap() {}
  /// Asks the system not to keep this range in its page cache.
  virtual void dropCache(int64_t /*length*/, int64_t /*offset*/) {}

  /// Makes all that was written durable, even when the file has been closed since. Throws
  /// DownloadFailureException when that fails, and at every later call: what was lost is unknown.
  virtual void flushOSBuffers() {}
  /// Whether flushOSBuffers() has anything to do or to report.
  [[nodiscard]] virtual bool needsFlush() const { return false; }
};

} // namespace korvo
