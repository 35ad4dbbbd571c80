#pragma once

#include <span>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/io/OutputFile.h"

namespace korvo {

/// Who may read a file that is being written.
enum class FileAccess {
  /// Whoever the umask allows.
  DEFAULT,
  /// Mode 0600, for files that hold secrets.
  OWNER_ONLY,
};

/// A file that is read or written from start to end. Test its truth value after construction.
/// On a file that is not open, reads and writes do nothing and report so.
class IOFile : public OutputFile {
public:
  enum Mode { READ, WRITE, APPEND };

  /// The name that stands for the process's standard input.
  static constexpr std::string_view STDIN_NAME = "/dev/stdin";

  /// True when the file is open and no operation on it has failed.
  explicit operator bool() const { return isOpen() && !isError(); }

  /// Returns the number of bytes read: fewer than asked at the end of the file or on an error.
  size_t read(MutableByteView buffer) { return isOpen() ? onRead(buffer) : 0; }

  size_t write(ByteView data) { return isOpen() ? onWrite(data) : 0; }
  size_t write(std::string_view data) final { return write(asBytes(data)); }
  int flush() final { return isOpen() ? onFlush() : -1; }

  /// The next line, of any length, without its "\n"; empty at the end of the file.
  std::string getLine();

  /// Appends the rest of the file to `out` and returns the number of bytes appended.
  size_t transfer(std::string& out);

  /// Returns 0, or -1 when anything written may not have reached the disk. The file is released
  /// either way; closing it again returns 0.
  int close() { return isOpen() ? onClose() : 0; }

  /// True once a read has met the end of the file, and when the file is not open. A read error is
  /// not the end: loops test the truth value too.
  [[nodiscard]] bool eof() const { return !isOpen() || isEOF(); }

  [[nodiscard]] virtual bool isOpen() const = 0;

private:
  // Called on an open file only.
  virtual size_t onRead(MutableByteView buffer) = 0;
  virtual size_t onWrite(ByteView data) = 0;
  /// The next byte, or -1 at the end of the file or on an error.
  virtual int onGetByte() = 0;
  virtual int onFlush() = 0;
  virtual int onClose() = 0;
  [[nodiscard]] virtual bool isError() const = 0;
  [[nodiscard]] virtual bool isEOF() const = 0;
};

} // namespace korvo
