#pragma once

#include <string>

#include "core/io/UniqueFd.h"
#include "storage/disk/DiskWriter.h"

namespace korvo {

/// A file on disk. A write to a full disk throws DownloadFailureException; other failures throw
/// DlAbortEx with a file error code.
class DefaultDiskWriter final : public DiskWriter {
public:
  explicit DefaultDiskWriter(std::string filename) : filename_(std::move(filename)) {}
  ~DefaultDiskWriter() override;

  /// Creates the folders above the file too.
  void initAndOpenFile() override;
  void openFile() override;
  void openExistingFile() override;
  void closeFile() override;
  [[nodiscard]] int64_t size() const override;

  void writeData(ByteView data, int64_t offset) override { writeChunks({&data, 1}, offset); }
  void writeChunks(std::span<const ByteView> chunks, int64_t offset) override;
  size_t readData(MutableByteView buffer, int64_t offset) override;
  void truncate(int64_t length) override;
  void allocate(int64_t offset, int64_t length, bool sparse) override;

  void enableReadOnly() override { readOnly_ = true; }
  void disableReadOnly() override { readOnly_ = false; }
  void enableMmap() override { mmapEnabled_ = true; }
  void dropCache(int64_t length, int64_t offset) override;
  void flushOSBuffers() override;
  [[nodiscard]] bool needsFlush() const override { return unsynced_ || syncError_ != 0; }

private:
  bool tryOpen(int flags);
  void open(int flags);
  void requireOpen() const;
  void ensureMmapWrite(int64_t end);
  bool unmap();
  void writePlainly(std::span<const ByteView> chunks, int64_t offset);
  [[nodiscard]] int sync() const;

  std::string filename_;
  UniqueFd fd_;
  MutableByteView map_; ///< The whole file, or empty.
  int syncError_ = 0;   ///< The errno of a sync or close that lost data.
  bool unsynced_ = false;
  bool readOnly_ = false;
  bool mmapEnabled_ = false;
};

} // namespace korvo
