#pragma once

#include <string>

#include "core/log/LogFactory.h"
#include "support/TempDir.h"

namespace korvo::test {

/// Sends the log, at every level, to a file of its own while it lives.
class LogCapture {
public:
  LogCapture()
  {
    LogFactory::setLogFile(path());
    LogFactory::setLogLevel(Logger::DEBUG);
    LogFactory::getInstance();
    LogFactory::reconfigure();
  }
  ~LogCapture()
  {
    LogFactory::setLogFile("");
    LogFactory::release();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  [[nodiscard]] std::string path() const { return dir_ / "log"; }
  [[nodiscard]] std::string text() const { return readFile(path()); }

private:
  TempDir dir_;
};

} // namespace korvo::test
