#pragma once

#include <cstdio>
#include <string>

#include "core/io/IOFile.h"

namespace korvo {

/// A plain file over a C stream. Closing a regular file that was written syncs it to the disk.
class BufferedFile final : public IOFile {
public:
  /// "/dev/stdin" reads standard input. After a failed open errno tells why.
  BufferedFile(const std::string& name, Mode mode, FileAccess access = FileAccess::DEFAULT);

  /// Takes the stream over; standard input and standard error are never closed.
  explicit BufferedFile(FILE* stream);

  ~BufferedFile() override;

  [[nodiscard]] bool isOpen() const override { return stream_ != nullptr; }
  [[nodiscard]] bool supportsColor() const override;

private:
  size_t onRead(MutableByteView buffer) override;
  size_t onWrite(ByteView data) override;
  int onGetByte() override;
  int onFlush() override;
  int onClose() override;
  [[nodiscard]] bool isError() const override;
  [[nodiscard]] bool isEOF() const override;

  FILE* stream_ = nullptr;
  bool written_ = false;
};

} // namespace korvo
