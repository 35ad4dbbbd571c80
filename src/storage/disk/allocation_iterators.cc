/*
 * Grows files on disk to a target length in steps, by writing zeros, reserving space or setting
 * the size. Each grow() does one step and returns the length reached, which the base class stores
 * and compares with the target to tell whether it is finished. The adaptive variant picks its
 * strategy on the first step and then delegates to it. For several files, one iterator walks the
 * adaptor's entries and runs a single-file iterator on each file that is too short.
 */
#include "storage/disk/allocation_iterators.h"

#include <algorithm>
#include <cstring>

#include "core/Exception.h"
#include "core/log/log.h"
#include "storage/disk/DefaultDiskWriter.h"
#include "storage/disk/MultiDiskAdaptor.h"
#include "storage/model/FileEntry.h"

namespace korvo {

namespace {

constexpr size_t ZERO_BLOCK = 256_KiB;
constexpr size_t ZERO_BLOCK_ALIGNMENT = 512;
constexpr int64_t PROBE_LENGTH = 4_KiB;

} // namespace

SingleFileAllocationIterator::SingleFileAllocationIterator(BinaryStream& stream, int64_t offset,
                                                           int64_t totalLength)
    : OneFileAllocationIterator(stream, offset, totalLength),
      zeros_(util::allocateAlignedMemory(ZERO_BLOCK_ALIGNMENT, ZERO_BLOCK))
{
  static bool noticeDone = false;
  if (!std::exchange(noticeDone, true)) {
    KV_LOG_NOTICE(_("Allocating disk space. Use --file-allocation=none to disable it. See "
                    "--file-allocation option in man page for more details."));
  }
  std::memset(zeros_.get(), 0, ZERO_BLOCK);
}

// A whole block is written even when less is missing, so the last step can overshoot and is cut
// back. With a total of 300 KiB from 0, the steps write up to 256 and then 512 KiB, and the file
// is truncated to 300 KiB. The result is capped because finished() tests for equality.
int64_t SingleFileAllocationIterator::grow(BinaryStream& stream, int64_t offset)
{
  stream.writeData({static_cast<const uint8_t*>(zeros_.get()), ZERO_BLOCK}, offset);
  offset += int64_t{ZERO_BLOCK};
  if (offset > getTotalLength()) {
    stream.truncate(getTotalLength());
  }
  return std::min(offset, getTotalLength());
}

int64_t FallocFileAllocationIterator::grow(BinaryStream& stream, int64_t offset)
{
  if (offset < getTotalLength()) {
    stream.allocate(offset, getTotalLength() - offset, false);
  } else {
    // Reached when nothing is left to reserve, for instance when the probe has already covered a
    // file of 3 KiB.
    stream.truncate(getTotalLength());
  }
  return getTotalLength();
}

int64_t TruncFileAllocationIterator::grow(BinaryStream& stream, int64_t /*offset*/)
{
  stream.allocate(0, getTotalLength(), true);
  return getTotalLength();
}

std::unique_ptr<FileAllocationIterator> AdaptiveFileAllocationIterator::probe(BinaryStream& stream,
                                                                              int64_t offset) const
{
  // The probe reserves real space, at most 4 KiB, which stays in the file, so the fallocate
  // iterator carries on behind it. If allocate() throws, the offset has not moved yet and the
  // zeros start at the offset passed in.
  try {
    KV_LOG_DEBUG("Testing file system supports fallocate.");
    if (const int64_t length = std::min(getTotalLength() - offset, PROBE_LENGTH); length > 0) {
      stream.allocate(offset, length, false);
      offset += length;
    }
    KV_LOG_DEBUG("File system supports fallocate.");
    return std::make_unique<FallocFileAllocationIterator>(stream, offset, getTotalLength());
  } catch (const RecoverableException&) {
    KV_LOG_DEBUG("File system does not support fallocate.");
    return std::make_unique<SingleFileAllocationIterator>(stream, offset, getTotalLength());
  }
}

int64_t AdaptiveFileAllocationIterator::grow(BinaryStream& stream, int64_t offset)
{
  if (!allocator_) {
    allocator_ = probe(stream, offset);
  }
  // Both iterators have the same total length, so copying the inner length makes them finish
  // together.
  allocator_->allocateChunk();
  return allocator_->getCurrentLength();
}

std::unique_ptr<FileAllocationIterator>
makeFileAllocationIterator(DiskAdaptor::FileAllocationMethod method, BinaryStream& stream,
                           int64_t offset, int64_t totalLength)
{
  switch (method) {
  case DiskAdaptor::FILE_ALLOC_FALLOC:
    return std::make_unique<FallocFileAllocationIterator>(stream, offset, totalLength);
  case DiskAdaptor::FILE_ALLOC_TRUNC:
    return std::make_unique<TruncFileAllocationIterator>(stream, offset, totalLength);
  default:
    return std::make_unique<AdaptiveFileAllocationIterator>(stream, offset, totalLength);
  }
}

void MultiFileAllocationIterator::allocateChunk()
{
  // A finished file is left only on the next call, so even after the last chunk one more call is
  // needed before finished() turns true. The iterator goes first because it refers to the writer.
  if (fileIterator_ && fileIterator_->finished()) {
    fileIterator_.reset();
    diskWriter_.reset();
    ++position_;
  }
  if (!fileIterator_) {
    startNextFile();
  }
  if (fileIterator_) {
    fileIterator_->allocateChunk();
  }
}

void MultiFileAllocationIterator::startNextFile()
{
  for (const auto& entries = adaptor_.getDiskWriterEntries(); position_ < entries.size();
       ++position_) {
    const DiskWriterEntry& entry = entries[position_];
    if (!entry.diskWriter) {
      continue;
    }
    const FileEntry& file = *entry.fileEntry;
    const int64_t size = entry.diskWriter->size();
    const bool tooShort = entry.needsFileAllocation && size < file.getLength();
    if (!tooShort && file.exists()) {
      continue; // Unopened: a complete file need not be writable.
    }
    // A missing file is opened even if it needs no allocation, such as one of length 0; its writer
    // is then dropped at the end of this pass.
    auto writer = std::make_unique<DefaultDiskWriter>(file.getPath());
    writer->openFile();
    if (tooShort) {
      KV_LOG_INFO("Allocating file %s: target size=%ld, current size=%ld", file.getPath().c_str(),
                  file.getLength(), size);
      diskWriter_ = std::move(writer);
      fileIterator_ = makeFileAllocationIterator(adaptor_.getFileAllocationMethod(), *diskWriter_,
                                                 size, file.getLength());
      return;
    }
  }
}

bool MultiFileAllocationIterator::finished() const
{
  return position_ >= adaptor_.getDiskWriterEntries().size();
}

// Progress of the current file alone, not of the whole download.
int64_t MultiFileAllocationIterator::getCurrentLength() const
{
  return fileIterator_ ? fileIterator_->getCurrentLength() : 0;
}

int64_t MultiFileAllocationIterator::getTotalLength() const
{
  return fileIterator_ ? fileIterator_->getTotalLength() : 0;
}

} // namespace korvo
