#pragma once

#include "storage/disk/DiskAdaptor.h"
#include "storage/disk/DiskWriter.h"

namespace korvo {

/// One file of a MultiDiskAdaptor.
struct DiskWriterEntry {
  std::shared_ptr<FileEntry> fileEntry;
  /// Null for a file that no data can reach.
  std::unique_ptr<DiskWriter> diskWriter{};
  bool opened = false;
  /// The file is requested, or shares the first piece of a requested file.
  bool needsFileAllocation = false;
  /// The file shares the last piece of a requested file.
  bool needsDiskWriter = false;
};

/// The disk adaptor of a download with several files. Reads and writes are split at the files'
/// borders. A file is opened when it is needed, and may be closed at any time to keep the limit of
/// the OpenedFileCounter.
///
/// Only a file that is requested, shares a piece with a requested one, or existed at the last open
/// can be accessed.
class MultiDiskAdaptor final : public DiskAdaptor {
public:
  MultiDiskAdaptor(std::vector<std::shared_ptr<FileEntry>> fileEntries, int32_t pieceLength);
  ~MultiDiskAdaptor() override;

  void initAndOpenFile() override { openAll(&DiskWriter::initAndOpenFile); }
  void openFile() override { openAll(&DiskWriter::openFile); }
  void openExistingFile() override { resetDiskWriterEntries(); }
  void closeFile() override;
  /// Closes up to `count` random files, and returns how many. The counter is not told.
  size_t tryCloseFile(size_t count);

  void writeData(ByteView data, int64_t offset) override { writeChunks({&data, 1}, offset); }
  void writeChunks(std::span<const ByteView> chunks, int64_t offset) override;
  /// Stops at the end of a file that is shorter on disk than it should be.
  size_t readData(MutableByteView buffer, int64_t offset) override;
  size_t readDataDropCache(MutableByteView buffer, int64_t offset) override;
  void flushOSBuffers() override;

  [[nodiscard]] bool fileExists() const override;
  [[nodiscard]] int64_t size() const override;
  void cutTrailingGarbage() override;
  size_t utime(const Time& accessTime, const Time& modificationTime) override;
  [[nodiscard]] std::unique_ptr<FileAllocationIterator> fileAllocationIterator() override;

  void enableReadOnly() override { readOnly_ = true; }
  void disableReadOnly() override { readOnly_ = false; }
  [[nodiscard]] bool isReadOnlyEnabled() const override { return readOnly_; }
  void enableMmap() override;

  /// Empty before the first open.
  [[nodiscard]] const std::vector<DiskWriterEntry>& getDiskWriterEntries() const noexcept
  {
    return diskWriterEntries_;
  }

private:
  using OpenOperation = void (DiskWriter::*)();

  void resetDiskWriterEntries();
  void markFilesSharingPieces();
  void openAll(OpenOperation open);
  void openIfNot(DiskWriterEntry& entry, OpenOperation open = &DiskWriter::openFile);
  [[nodiscard]] std::span<DiskWriterEntry> findFirstDiskWriterEntry(int64_t offset);
  template <typename Visit>
  void forEachPart(int64_t offset, size_t length, Visit visit);
  size_t read(MutableByteView buffer, int64_t offset, bool dropCache);

  std::vector<DiskWriterEntry> diskWriterEntries_;
  std::vector<DiskWriterEntry*> openedDiskWriterEntries_;
  /// Writers of an earlier open whose data still has to be synced.
  std::vector<std::unique_ptr<DiskWriter>> unsyncedWriters_;
  int32_t pieceLength_;
  bool readOnly_ = false;
};

} // namespace korvo
