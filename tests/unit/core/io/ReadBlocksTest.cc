/*
 * Checks that readBlocks marks its descriptor close-on-exec and closes it before returning.
 */
#include "core/io/readBlocks.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/io/UniqueFd.h"
#include "support/TempDir.h"

namespace korvo {
namespace {

TEST(ReadBlocks, OpensTheFileCloseOnExecAndClosesIt)
{
  const test::TempDir dir;
  const std::string path = dir.write("file", "content");
  // The kernel hands out the lowest free descriptor.
  const int next = UniqueFd(open(path.c_str(), O_RDONLY | O_CLOEXEC)).get();

  int flags = 0;
  EXPECT_TRUE(readBlocks(path, [&](std::string_view) {
    flags = fcntl(next, F_GETFD);
    return true;
  }));

  // The flag read inside the callback shows that the file was open on the predicted number; -1
  // shows that the number is free again.
  EXPECT_EQ(flags, FD_CLOEXEC);
  EXPECT_EQ(fcntl(next, F_GETFD), -1);
}

} // namespace
} // namespace korvo
