#pragma once

#include <string>

#include "core/io/IOFile.h"
#include "core/io/UniqueFd.h"

struct gzFile_s;

namespace korvo {

/// A gzip file. Reading passes a file that is not compressed through unchanged. Closing a regular
/// file that was written syncs it to the disk.
class GZipFile final : public IOFile {
public:
  /// "/dev/stdin" reads standard input.
  GZipFile(const std::string& name, Mode mode, FileAccess access = FileAccess::DEFAULT);
  ~GZipFile() override;

  [[nodiscard]] bool isOpen() const override { return stream_ != nullptr; }
  [[nodiscard]] bool supportsColor() const override { return false; }

private:
  size_t onRead(MutableByteView buffer) override;
  size_t onWrite(ByteView data) override;
  int onGetByte() override;
  int onFlush() override;
  int onClose() override;
  [[nodiscard]] bool isError() const override;
  [[nodiscard]] bool isEOF() const override;

  gzFile_s* stream_ = nullptr;
  /// A second descriptor of a file being written, to sync it after zlib has closed its own.
  UniqueFd written_;
};

} // namespace korvo
