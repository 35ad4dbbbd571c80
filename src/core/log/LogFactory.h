#pragma once

#include <string_view>

#include "core/log/Logger.h"

namespace korvo {

/// The process's one Logger and its settings. An existing logger sees changed settings only after
/// reconfigure().
class LogFactory {
public:
  LogFactory() = delete;

  /// Creates the logger on first use; throws DlAbortEx when its file cannot be opened.
  static Logger& getInstance();

  /// Reopens the log with the current settings. When that throws (DlAbortEx), the logger goes on
  /// without a file.
  static void reconfigure();

  /// Ends the logger; the next getInstance() makes a new one.
  static void release() noexcept;

  /// "-" is the console, "" no log file.
  static void setLogFile(std::string_view name);

  /// The names are "debug", "info", "notice", "warn" and "error"; any other text means "notice".
  static void setLogLevel(std::string_view name);
  static void setLogLevel(Logger::LEVEL level);
  static void setConsoleLogLevel(std::string_view name);
  static void setConsoleLogLevel(Logger::LEVEL level);

  static void setConsoleOutput(bool enabled);
  static void setColorOutput(bool enabled);
};

} // namespace korvo
