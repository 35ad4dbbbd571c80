/*
 * Formats log entries and writes them to a log file and the console. log() takes the time once,
 * then checks each destination's own threshold and builds that destination's prefix: the file gets
 * the full date and source position, the console a short date and perhaps colour. logFormatted()
 * expands its arguments and passes the text on to log().
 */
#include "core/log/Logger.h"

#include <bit>
#include <cerrno>
#include <ctime>
#include <utility>

#include "core/Exception.h"
#include "core/io/BufferedFile.h"
#include "core/io/console.h"
#include "core/text/fmt.h"

namespace korvo {

namespace {

struct LevelStyle {
  const char* name;
  const char* color;
};

const LevelStyle& styleOf(Logger::LEVEL level)
{
  static constexpr LevelStyle STYLES[] = {
      {"DEBUG", "\033[1;37m"}, {"INFO", "\033[1;36m"},  {"NOTICE", "\033[1;32m"},
      {"WARN", "\033[1;33m"},  {"ERROR", "\033[1;31m"},
  };
  // Levels are single bits, so the number of trailing zeros is the index: WARN is 8, which gives
  // 3. The table must keep the order of the enum.
  return STYLES[std::countr_zero(static_cast<unsigned>(level))];
}

std::string localDate(time_t seconds, bool withYear)
{
  tm fields{};
  localtime_r(&seconds, &fields);
  // The longer form takes 19 characters, as in "2024-01-02 03:04:05", plus the terminating null.
  char date[20];
  return {date, withYear ? std::strftime(date, sizeof(date), "%Y-%m-%d %H:%M:%S", &fields)
                         : std::strftime(date, sizeof(date), "%m/%d %H:%M:%S", &fields)};
}

std::string filePrefix(const timespec& now, const LevelStyle& style, const char* sourceFile,
                       int line)
{
  // Nanoseconds become microseconds, padded to six digits: 5000000 is printed as 005000.
  return fmt("%s.%06ld [%s] [%s:%d] ", localDate(now.tv_sec, true).c_str(), now.tv_nsec / 1000,
             style.name, sourceFile, line);
}

std::string consolePrefix(const timespec& now, const LevelStyle& style, bool color)
{
  // The line break ends a progress readout, which is drawn without one.
  const std::string date = localDate(now.tv_sec, false);
  return color ? fmt("\n%s [%s%s\033[0m] ", date.c_str(), style.color, style.name)
               : fmt("\n%s [%s] ", date.c_str(), style.name);
}

void writeEntry(OutputFile& out, std::string prefix, std::string_view message,
                std::string_view trace)
{
  // The whole entry goes out in one write, and the flush keeps it from waiting in a buffer.
  out.write(prefix.append(message).append("\n").append(trace));
  out.flush();
}

} // namespace

Logger::Logger() : colorOutput_(global::cout()->supportsColor()) {}

void Logger::openFile(const std::string& name)
{
  // Closed first, so a failed open leaves the logger without a file rather than with the old one.
  closeFile();
  if (name == "/dev/stdout") {
    file_ = global::cout();
    return;
  }
  auto file = std::make_shared<BufferedFile>(name, IOFile::APPEND);
  if (!*file) {
    throw DlAbortEx(fmt(_("Failed to open the file %s, cause: %s"), name.c_str(), "n/a"));
  }
  file_ = std::move(file);
}

void Logger::log(LEVEL level, const char* sourceFile, int line, std::string_view message,
                 const Exception* exception)
{
  // The calls below may change errno, which the caller may still want to examine after logging.
  const int savedErrno = errno;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::string trace = exception != nullptr ? exception->stackTrace() : std::string();
  if (fileLogEnabled(level)) {
    writeEntry(*file_, filePrefix(now, styleOf(level), sourceFile, line), message, trace);
  }
  if (consoleLogEnabled(level)) {
    writeEntry(*global::cout(), consolePrefix(now, styleOf(level), colorOutput_), message, trace);
  }
  errno = savedErrno;
}

void Logger::logFormatted(LEVEL level, const char* sourceFile, int line, const Exception* exception,
                          const char* format, ...)
{
  va_list arguments;
  va_start(arguments, format);
  const std::string message = vfmt(format, arguments);
  va_end(arguments);
  log(level, sourceFile, line, message, exception);
}

} // namespace korvo
