/*
 * Adapts one owned disk writer to the interface of a download: opening, closing, reading, writing
 * and syncing are handed straight on, and what the writer throws passes through. The adaptor's own
 * state is the target length and a read-only flag.
 */
#pragma once

#include <string>

#include "storage/disk/DiskAdaptor.h"
#include "storage/disk/DiskWriter.h"

namespace korvo {

/// The disk adaptor of a download with one file.
class DirectDiskAdaptor final : public DiskAdaptor {
public:
  DirectDiskAdaptor(std::shared_ptr<FileEntry> fileEntry, int64_t totalLength,
                    std::unique_ptr<DiskWriter> diskWriter);

  [[nodiscard]] const std::string& getFilePath() const;
  [[nodiscard]] int64_t getTotalLength() const noexcept { return totalLength_; }
  // Touches no file: the new length counts at the next cutTrailingGarbage() or
  // fileAllocationIterator().
  void setTotalLength(int64_t length) noexcept { totalLength_ = length; }

  void initAndOpenFile() override { diskWriter_->initAndOpenFile(); }
  void openFile() override { diskWriter_->openFile(); }
  void openExistingFile() override { diskWriter_->openExistingFile(); }
  void closeFile() override { diskWriter_->closeFile(); }

  void writeData(ByteView data, int64_t offset) override { diskWriter_->writeData(data, offset); }
  void writeChunks(std::span<const ByteView> chunks, int64_t offset) override
  {
    diskWriter_->writeChunks(chunks, offset);
  }
  size_t readData(MutableByteView buffer, int64_t offset) override
  {
    return diskWriter_->readData(buffer, offset);
  }
  size_t readDataDropCache(MutableByteView buffer, int64_t offset) override;
  void truncate(int64_t length) override { diskWriter_->truncate(length); }
  void flushOSBuffers() override { diskWriter_->flushOSBuffers(); }

  [[nodiscard]] bool fileExists() const override;
  [[nodiscard]] int64_t size() const override;
  void cutTrailingGarbage() override;
  size_t utime(const Time& accessTime, const Time& modificationTime) override;
  [[nodiscard]] std::unique_ptr<FileAllocationIterator> fileAllocationIterator() override;

  void enableReadOnly() override;
  void disableReadOnly() override;
  [[nodiscard]] bool isReadOnlyEnabled() const override { return readOnly_; }
  void enableMmap() override { diskWriter_->enableMmap(); }

private:
  // Must not be null, as the methods use it unchecked.
  std::unique_ptr<DiskWriter> diskWriter_;
  int64_t totalLength_;
  // Repeats what the writer was last told, since DiskWriter offers no way to ask; change it only
  // together with the writer's own state.
  bool readOnly_ = false;
};

} // namespace korvo
