/*
 * Checks line format, level threshold, file errors and console output of the log. LogFactory's
 * settings are shared by the whole process and are applied by reconfigure or when the next
 * instance is made. The file tests therefore work under a LogCapture, and the console test runs in
 * a child process.
 */
#include "core/log/log.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <unistd.h>

#include "core/io/console.h"
#include "support/LogCapture.h"
#include "support/thrown.h"

namespace korvo {
namespace {

using testing::MatchesRegex;

TEST(Log, WritesTheMessageAndItsTraceToTheFile)
{
  const test::LogCapture log;
  const DlAbortEx failure("cause");
  KV_LOG_WARN_EX(failure, "number %d", 7);
  EXPECT_THAT(log.text(), MatchesRegex("[-0-9]{10} [:0-9]{8}\\.[0-9]{6} \\[WARN\\] "
                                       "\\[LogTest.cc:[0-9]+\\] number 7\nException: .* cause\n"));
}

TEST(Log, SkipsLevelsBelowTheThresholdWithoutEvaluatingTheArguments)
{
  const test::LogCapture log;
  LogFactory::setLogLevel("WARN"); // not a level's name, so "notice"
  LogFactory::reconfigure();

  int evaluated = 0;
  // The macro has to test the level before it touches its arguments, otherwise the counter would
  // become 1.
  KV_LOG_INFO("%d", ++evaluated);
  EXPECT_EQ(evaluated, 0);
  KV_LOG_NOTICE("kept");
  EXPECT_THAT(log.text(), MatchesRegex("[^\n]* kept\n"));
}

TEST(Log, GoesOnWithoutAFileThatCannotBeOpenedAndAppendsToOneThatCan)
{
  const test::LogCapture log;
  KV_LOG_INFO("first");

  LogFactory::setLogFile("/nonexistent/log");
  EXPECT_EQ(test::thrownBy(LogFactory::reconfigure),
            "Failed to open the file /nonexistent/log, cause: n/a");
  KV_LOG_INFO("lost");

  LogFactory::release();
  // release drops the instance but not the bad file name, so making a new instance fails until
  // setLogFile names a usable path.
  EXPECT_THROW(LogFactory::getInstance(), DlAbortEx);
  LogFactory::setLogFile(log.path());
  KV_LOG_INFO("second");
  EXPECT_THAT(log.text(), MatchesRegex("[^\n]* first\n[^\n]* second\n"));
}

[[noreturn]] void logToRedirectedConsole()
{
  KV_LOG_ERROR("before the console exists");
  global::initConsole(false);
  global::redirectStdoutToStderr();
  for (const bool color : {false, true}) {
    LogFactory::setColorOutput(color);
    LogFactory::reconfigure();
    KV_LOG_INFO("below the threshold");
    KV_LOG_NOTICE("shown");
  }
  // Redirecting must leave descriptor 1 open, and _exit reports that without running exit handlers
  // inherited from the test program.
  _exit(fcntl(STDOUT_FILENO, F_GETFD) == -1 ? 1 : 0);
}

TEST(Log, ConsoleLinesStartOnAFreshLineAndMayBeColoured)
{
  EXPECT_EXIT(logToRedirectedConsole(), testing::ExitedWithCode(0),
              "^\n[/0-9]{5} [:0-9]{8} \\[NOTICE\\] shown\n"
              "\n[/0-9]{5} [:0-9]{8} \\[\033\\[1;32mNOTICE\033\\[0m\\] shown\n$");
}

} // namespace
} // namespace korvo
