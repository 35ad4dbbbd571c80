#pragma once

#include <cstdarg>
#include <cstddef>
#include <string_view>

namespace korvo {

/// A sink for text. Nothing here throws: failures show in the results.
class OutputFile {
public:
  OutputFile() = default;
  virtual ~OutputFile() = default;
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  /// Returns the number of bytes written; fewer than given means a failure.
  virtual size_t write(std::string_view data) = 0;

  /// Returns 0 on success.
  virtual int flush() = 0;

  [[nodiscard]] virtual bool supportsColor() const = 0;

  /// Output of any length. Returns the number of bytes written, or a negative value on a failure.
  [[gnu::format(printf, 2, 3)]] int printf(const char* format, ...);
  [[gnu::format(printf, 2, 0)]] virtual int vprintf(const char* format, va_list arguments);
};

/// Discards everything.
class NullOutputFile final : public OutputFile {
public:
  size_t write(std::string_view /*data*/) override { return 0; }
  int flush() override { return 0; }
  [[nodiscard]] bool supportsColor() const override { return false; }
  int vprintf(const char* /*format*/, va_list /*arguments*/) override { return 0; }
};

} // namespace korvo
