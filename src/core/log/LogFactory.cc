/*
 * Holds the logging settings and the one logger built from them. The setters only store values in
 * the shared LogState; openLogger copies them into a logger, either when getInstance() creates it
 * or when reconfigure() is called. Settings outlive release(), so the next logger starts with
 * them.
 */
#include "core/log/LogFactory.h"

#include <optional>
#include <string>
#include <utility>

#include "core/Immortal.h"

namespace korvo {

namespace {

constexpr std::string_view NO_FILE = "/dev/null";

struct LogState {
  std::string filename{NO_FILE};
  Logger::LEVEL logLevel = Logger::DEBUG;
  Logger::LEVEL consoleLogLevel = Logger::NOTICE;
  bool consoleOutput = true;
  bool colorOutput = true;
  std::optional<Logger> logger;
};

LogState& state()
{
  static Immortal<LogState> state;
  return *state;
}

void openLogger(Logger& logger)
{
  const LogState& settings = state();
  logger.setLogLevel(settings.logLevel);
  logger.setConsoleLogLevel(settings.consoleLogLevel);
  logger.setConsoleOutput(settings.consoleOutput);
  logger.setColorOutput(settings.colorOutput);
  // The file comes last because openFile() may throw; the levels and console settings are applied
  // by then.
  if (settings.filename != NO_FILE) {
    logger.openFile(settings.filename);
  }
}

Logger::LEVEL toLevel(std::string_view name)
{
  static constexpr std::pair<std::string_view, Logger::LEVEL> LEVELS[] = {
      {"debug", Logger::DEBUG}, {"info", Logger::INFO},   {"notice", Logger::NOTICE},
      {"warn", Logger::WARN},   {"error", Logger::ERROR},
  };
  // The match is exact and case-sensitive: "WARN" falls through to NOTICE.
  for (const auto& [word, level] : LEVELS) {
    if (word == name) {
      return level;
    }
  }
  return Logger::NOTICE;
}

} // namespace

Logger& LogFactory::getInstance()
{
  std::optional<Logger>& logger = state().logger;
  if (!logger) [[unlikely]] {
    // Built aside and stored only once its file is open. If openLogger() throws, the state still
    // has no logger and the next call tries again.
    Logger opened;
    openLogger(opened);
    logger = std::move(opened);
  }
  return *logger;
}

void LogFactory::reconfigure()
{
  if (std::optional<Logger>& logger = state().logger) {
    // openLogger() does not touch the file when none is configured, so the old one must be dropped
    // here.
    logger->closeFile();
    openLogger(*logger);
  }
}

void LogFactory::release() noexcept
{
  state().logger.reset();
}

void LogFactory::setLogFile(std::string_view name)
{
  if (name == "-") {
    name = "/dev/stdout";
  }
  // No name is stored as NO_FILE, which openLogger() compares against and never opens.
  state().filename = name.empty() ? NO_FILE : name;
}

void LogFactory::setLogLevel(std::string_view name)
{
  setLogLevel(toLevel(name));
}

void LogFactory::setLogLevel(Logger::LEVEL level)
{
  state().logLevel = level;
}

void LogFactory::setConsoleLogLevel(std::string_view name)
{
  setConsoleLogLevel(toLevel(name));
}

void LogFactory::setConsoleLogLevel(Logger::LEVEL level)
{
  state().consoleLogLevel = level;
}

void LogFactory::setConsoleOutput(bool enabled)
{
  state().consoleOutput = enabled;
}

void LogFactory::setColorOutput(bool enabled)
{
  state().colorOutput = enabled;
}

} // namespace korvo
