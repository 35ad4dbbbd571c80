#pragma once

#include <memory>

#include "core/process/process.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/disk/DiskWriter.h"
#include "storage/disk/FileAllocationIterator.h"

namespace korvo {

class MultiDiskAdaptor;

/// Grows one file from `offset` to `totalLength`. The stream must outlive the iterator.
class OneFileAllocationIterator : public FileAllocationIterator {
public:
  OneFileAllocationIterator(BinaryStream& stream, int64_t offset, int64_t totalLength)
      : stream_(stream), offset_(offset), totalLength_(totalLength)
  {}

  void allocateChunk() final { offset_ = grow(stream_, offset_); }
  [[nodiscard]] bool finished() const final { return offset_ == totalLength_; }
  [[nodiscard]] int64_t getCurrentLength() const final { return offset_; }
  [[nodiscard]] int64_t getTotalLength() const final { return totalLength_; }

private:
  /// One step from `offset`; returns the length reached.
  virtual int64_t grow(BinaryStream& stream, int64_t offset) = 0;

  BinaryStream& stream_;
  int64_t offset_;
  int64_t totalLength_;
};

/// Writes zeros, 256 KiB a step.
class SingleFileAllocationIterator final : public OneFileAllocationIterator {
public:
  SingleFileAllocationIterator(BinaryStream& stream, int64_t offset, int64_t totalLength);

private:
  int64_t grow(BinaryStream& stream, int64_t offset) override;

  util::AlignedMemory zeros_;
};

/// Has the file system reserve the space, in one step.
class FallocFileAllocationIterator final : public OneFileAllocationIterator {
public:
  using OneFileAllocationIterator::OneFileAllocationIterator;

private:
  int64_t grow(BinaryStream& stream, int64_t offset) override;
};

/// Only sets the size, which reserves nothing.
class TruncFileAllocationIterator final : public OneFileAllocationIterator {
public:
  using OneFileAllocationIterator::OneFileAllocationIterator;

private:
  int64_t grow(BinaryStream& stream, int64_t offset) override;
};

/// Has the file system reserve the space if it can, and writes zeros if not.
class AdaptiveFileAllocationIterator final : public OneFileAllocationIterator {
public:
  using OneFileAllocationIterator::OneFileAllocationIterator;

private:
  int64_t grow(BinaryStream& stream, int64_t offset) override;
  [[nodiscard]] std::unique_ptr<FileAllocationIterator> probe(BinaryStream& stream,
                                                              int64_t offset) const;

  std::unique_ptr<FileAllocationIterator> allocator_;
};

[[nodiscard]] std::unique_ptr<FileAllocationIterator>
makeFileAllocationIterator(DiskAdaptor::FileAllocationMethod method, BinaryStream& stream,
                           int64_t offset, int64_t totalLength);

/// Allocates the files of a multi-file download one after the other, each through a writer of its
/// own, so that only one of them is open at a time.
class MultiFileAllocationIterator final : public FileAllocationIterator {
public:
  explicit MultiFileAllocationIterator(const MultiDiskAdaptor& adaptor) : adaptor_(adaptor) {}

  void allocateChunk() override;
  [[nodiscard]] bool finished() const override;
  [[nodiscard]] int64_t getCurrentLength() const override;
  [[nodiscard]] int64_t getTotalLength() const override;

private:
  void startNextFile();

  const MultiDiskAdaptor& adaptor_;
  size_t position_ = 0;
  std::unique_ptr<DiskWriter> diskWriter_;
  std::unique_ptr<FileAllocationIterator> fileIterator_;
};

} // namespace korvo
