/*
 * Runs hooks as real child processes and checks their arguments, signal dispositions and exit
 * status. executeHook does not wait for the child, so a test has to reap it before it reads any
 * output.
 */
#include "core/process/process.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include "support/TempDir.h"

namespace korvo {
namespace {

int exitCodeOfChild()
{
  // Gives -1 when there is no child to wait for or when a signal ended it, so neither can pass for
  // an exit code.
  int status = 0;
  return wait(&status) != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Hook, GetsItsThreeArgumentsUnseenByAnyShell)
{
  const test::TempDir dir;
  const std::string script = dir.write("my hook", "#!/bin/sh\nprintf '%s|' \"$@\" >\"$0.out\"\n");
  chmod(script.c_str(), 0700);

  util::executeHook(script, "00000000000000ff", 2, "a b; $(exit 1)");
  ASSERT_EQ(exitCodeOfChild(), 0);
  EXPECT_EQ(test::readFile(script + ".out"), "00000000000000ff|2|a b; $(exit 1)|");
}

TEST(Hook, DoesNotInheritTheSignalsThatASessionIgnores)
{
  const test::TempDir dir;
  // Not a shell script, since shells set the child signal themselves.
  const std::string script =
      dir.write("hook", "#!/usr/bin/env -S grep -hs ^SigIgn: /proc/self/status\n");
  chmod(script.c_str(), 0700);

  testing::internal::CaptureStdout();
  // Ignored signals stay ignored across exec, so the hook would inherit both unless executeHook
  // resets them.
  const auto childHandler = std::signal(SIGCHLD, SIG_IGN);
  const auto pipeHandler = std::signal(SIGPIPE, SIG_IGN);
  util::executeHook(script, "1", 0, "");
  // While SIGCHLD is ignored, wait blocks until the children are gone and then fails, so its
  // result says nothing here.
  wait(nullptr);
  std::signal(SIGCHLD, childHandler);
  std::signal(SIGPIPE, pipeHandler);

  const std::string line = testing::internal::GetCapturedStdout();
  // The mask is hexadecimal, with signal n at bit n - 1.
  const auto ignored = std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
  EXPECT_EQ(ignored & (1U << (SIGCHLD - 1) | 1U << (SIGPIPE - 1)), 0U);
}

TEST(Hook, AMissingProgramEndsOnlyTheChild)
{
  testing::internal::CaptureStderr();
  util::executeHook("/nonexistent/hook", "1", 0, "");
  EXPECT_EQ(exitCodeOfChild(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Could not execute user command: /nonexistent/hook: No such file or directory\n");
}

} // namespace
} // namespace korvo
