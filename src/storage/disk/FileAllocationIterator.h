#pragma once

#include <cstdint>

namespace korvo {

/// Gives a download's files their full size on disk, in steps short enough for the event loop.
class FileAllocationIterator {
public:
  virtual ~FileAllocationIterator() = default;

  /// One step. Throws as the disk writer does.
  virtual void allocateChunk() = 0;
  [[nodiscard]] virtual bool finished() const = 0;

  /// The progress, in bytes, within the file that is being allocated.
  [[nodiscard]] virtual int64_t getCurrentLength() const = 0;
  [[nodiscard]] virtual int64_t getTotalLength() const = 0;
};

} // namespace korvo
