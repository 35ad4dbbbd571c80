#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/io/BinaryStream.h"

namespace korvo {

class FileAllocationIterator;
class FileEntry;
class OpenedFileCounter;
class Time;
class WrDiskCacheEntry;

/// Where a download's bytes go, addressed by offsets in the download, whether they live in one file
/// or in many.
///
/// A full disk throws DownloadFailureException; other failures throw DlAbortEx with a file error
/// code.
class DiskAdaptor : public BinaryStream {
public:
  enum FileAllocationMethod { FILE_ALLOC_ADAPTIVE, FILE_ALLOC_FALLOC, FILE_ALLOC_TRUNC };

  /// Creates the files, or empties them.
  virtual void initAndOpenFile() = 0;
  /// Opens the files, creating those that are missing.
  virtual void openFile() = 0;
  virtual void openExistingFile() = 0;
  /// Never throws, and does not sync.
  virtual void closeFile() = 0;

  /// Whether any of the files exists.
  [[nodiscard]] virtual bool fileExists() const = 0;
  /// The bytes on disk.
  [[nodiscard]] virtual int64_t size() const = 0;
  /// Cuts every file that is longer than it should be.
  virtual void cutTrailingGarbage() = 0;
  /// Sets the times of the requested regular files, and returns of how many.
  virtual size_t utime(const Time& accessTime, const Time& modificationTime) = 0;
  /// The adaptor must outlive the iterator.
  [[nodiscard]] virtual std::unique_ptr<FileAllocationIterator> fileAllocationIterator() = 0;

  /// These two take effect at the next open.
  virtual void enableReadOnly() = 0;
  virtual void disableReadOnly() = 0;
  [[nodiscard]] virtual bool isReadOnlyEnabled() const = 0;
  virtual void enableMmap() = 0;

  /// readData() for bytes that will not be read again soon.
  virtual size_t readDataDropCache(MutableByteView buffer, int64_t offset) = 0;
  /// Writes the chunks one after the other.
  virtual void writeChunks(std::span<const ByteView> chunks, int64_t offset) = 0;
  /// Writes the entry's cells, adjacent ones together.
  void writeCache(const WrDiskCacheEntry& entry);

  /// Syncs every file written since the last call, open or not. Throws DownloadFailureException
  /// when that fails, and at every later call: no control file may be saved any more, and the
  /// download must fail even if all of its pieces are done.
  virtual void flushOSBuffers() = 0;

  [[nodiscard]] const std::vector<std::shared_ptr<FileEntry>>& getFileEntries() const noexcept
  {
    return fileEntries_;
  }
  [[nodiscard]] FileAllocationMethod getFileAllocationMethod() const noexcept
  {
    return fileAllocationMethod_;
  }
  void setFileAllocationMethod(FileAllocationMethod method) noexcept
  {
    fileAllocationMethod_ = method;
  }
  /// Set it before opening. Only an adaptor over many files heeds it.
  void setOpenedFileCounter(std::shared_ptr<OpenedFileCounter> counter)
  {
    openedFileCounter_ = std::move(counter);
  }
  [[nodiscard]] const std::shared_ptr<OpenedFileCounter>& getOpenedFileCounter() const noexcept
  {
    return openedFileCounter_;
  }

protected:
  explicit DiskAdaptor(std::vector<std::shared_ptr<FileEntry>> fileEntries)
      : fileEntries_(std::move(fileEntries))
  {}

private:
  std::vector<std::shared_ptr<FileEntry>> fileEntries_;
  std::shared_ptr<OpenedFileCounter> openedFileCounter_;
  FileAllocationMethod fileAllocationMethod_ = FILE_ALLOC_ADAPTIVE;
};

} // namespace korvo
