#pragma once

#include <string>
#include <utility>

#include "storage/disk/DiskWriter.h"

namespace korvo {

/// Keeps the bytes in memory. They survive closing and reopening.
class ByteArrayDiskWriter : public DiskWriter {
public:
  static constexpr int64_t DEFAULT_MAX_LENGTH = 15_MiB;

  explicit ByteArrayDiskWriter(int64_t maxLength = DEFAULT_MAX_LENGTH) : maxLength_(maxLength) {}

  void initAndOpenFile() override { clear(); }
  void openFile() override {}
  void openExistingFile() override {}
  void closeFile() override {}
  /// Fills a gap with zeros. Throws DlAbortEx for a write that ends past the maximum length.
  void writeData(ByteView data, int64_t offset) override;
  size_t readData(MutableByteView buffer, int64_t offset) override;
  void truncate(int64_t length) override { bytes_.resize(static_cast<size_t>(length)); }
  [[nodiscard]] int64_t size() const override { return std::ssize(bytes_); }

  [[nodiscard]] const std::string& getString() const noexcept { return bytes_; }
  void setString(std::string bytes) { bytes_ = std::move(bytes); }
  void clear() noexcept { bytes_.clear(); }

private:
  std::string bytes_;
  int64_t maxLength_;
};

} // namespace korvo
