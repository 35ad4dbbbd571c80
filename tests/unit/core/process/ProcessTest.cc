#include "core/process/process.h"

#include <gmock/gmock.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "support/TempDir.h"

namespace korvo {
namespace {

int exitCodeOfChild()
{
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
