#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace korvo {

class Exception;
class OutputFile;

/// Writes messages to a log file and to the console, each with its own threshold. Write errors are
/// ignored. Code logs through the macros of core/log/log.h.
class Logger {
public:
  enum LEVEL { DEBUG = 1, INFO = 2, NOTICE = 4, WARN = 8, ERROR = 16 };

  Logger();

  /// Appends to the file; "/dev/stdout" stands for global::cout(). Throws DlAbortEx.
  void openFile(const std::string& name);
  void closeFile() noexcept { file_.reset(); }

  void setLogLevel(LEVEL level) noexcept { logLevel_ = level; }
  void setConsoleLogLevel(LEVEL level) noexcept { consoleLogLevel_ = level; }
  void setConsoleOutput(bool enabled) noexcept { consoleOutput_ = enabled; }
  void setColorOutput(bool enabled) noexcept { colorOutput_ = enabled; }

  [[nodiscard]] bool fileLogEnabled(LEVEL level) const noexcept
  {
    return file_ && level >= logLevel_;
  }
  [[nodiscard]] bool consoleLogEnabled(LEVEL level) const noexcept
  {
    return consoleOutput_ && level >= consoleLogLevel_;
  }
  [[nodiscard]] bool levelEnabled(LEVEL level) const noexcept
  {
    return fileLogEnabled(level) || consoleLogEnabled(level);
  }

  /// Writes a message of any length, followed by the trace of `exception` if there is one.
  /// Leaves errno as it was.
  void log(LEVEL level, const char* sourceFile, int line, std::string_view message,
           const Exception* exception = nullptr);

  /// log() with a message made as by fmt().
  [[gnu::format(printf, 6, 7)]] void logFormatted(LEVEL level, const char* sourceFile, int line,
                                                  const Exception* exception, const char* format,
                                                  ...);

private:
  LEVEL logLevel_ = DEBUG;
  std::shared_ptr<OutputFile> file_;
  LEVEL consoleLogLevel_ = NOTICE;
  bool consoleOutput_ = true;
  bool colorOutput_ = false;
};

} // namespace korvo
