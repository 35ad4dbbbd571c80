/*
 * Runs the same tests over plain and gzip files, so that both keep one contract for lines, end of
 * file, errors on closing and access rights. Each test has its own temporary directory, and device
 * files stand in for a full disk and for a target that cannot be synced. A last test covers what
 * gzip alone can notice, a file that was cut short.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>

#include "core/io/BufferedFile.h"
#include "core/io/File.h"
#include "core/io/GZipFile.h"
#include "core/io/UniqueFd.h"
#include "support/TempDir.h"

namespace korvo {
namespace {

using namespace std::literals;

/// Those of this process that a program it starts would inherit.
std::set<std::string> inheritableDescriptors()
{
  std::set<std::string> descriptors;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const std::string name = entry.path().filename();
    // Descriptors without the close-on-exec flag survive an exec and reach the started program.
    if ((fcntl(std::stoi(name), F_GETFD) & FD_CLOEXEC) == 0) {
      descriptors.insert(name);
    }
  }
  return descriptors;
}

template <typename T>
class IOFileTest : public testing::Test {
protected:
  test::TempDir dir_;
  std::string path_ = dir_ / "file";
};
using FileKinds = testing::Types<BufferedFile, GZipFile>;
TYPED_TEST_SUITE(IOFileTest, FileKinds);

TYPED_TEST(IOFileTest, ReadsBackLinesOfAnyLengthAndContent)
{
  const std::string longLine(10000, 'x');
  TypeParam out(this->path_, IOFile::WRITE);
  EXPECT_EQ(out.printf("%s\n", longLine.c_str()), 10001);
  out.write("\0nul\r\n\nlast"sv);
  ASSERT_EQ(out.close(), 0);

  TypeParam in(this->path_, IOFile::READ);
  // Only the newline is taken off, so the '\r' and the zero byte remain. The last line counts
  // although no newline ends it.
  for (const std::string& line : {longLine, "\0nul\r"s, ""s, "last"s}) {
    EXPECT_FALSE(in.eof());
    EXPECT_EQ(in.getLine(), line);
  }
  EXPECT_TRUE(in.eof());
  EXPECT_TRUE(in);
}

TYPED_TEST(IOFileTest, TransfersAPlainFileThatEndsOnABlockBoundary)
{
  const std::string content(8192, 'c');
  std::string out = ">";
  // The gzip kind has to pass uncompressed data through as well. transfer() appends, and its
  // result leaves out the '>' that was there before.
  EXPECT_EQ(TypeParam(this->dir_.write("plain", content), IOFile::READ).transfer(out), 8192U);
  EXPECT_EQ(out, ">" + content);
}

TYPED_TEST(IOFileTest, AFileThatDidNotOpenIsFalseAndEmpty)
{
  TypeParam file(this->path_, IOFile::READ);
  EXPECT_FALSE(file);
  EXPECT_TRUE(file.eof());
  EXPECT_EQ(file.getLine(), "");
  // Nothing was opened, so closing has nothing to report and succeeds.
  EXPECT_EQ(file.close(), 0);
}

TYPED_TEST(IOFileTest, CloseReportsAFullDiskWheneverItWasMet)
{
  // Writes are buffered, so the error may first appear in flush() or in close(). An earlier one
  // must be remembered until close(), which gives up the file even when it fails.
  for (const bool metBeforeClose : {false, true}) {
    TypeParam file("/dev/full", IOFile::WRITE);
    ASSERT_TRUE(file);
    file.write("data");
    if (metBeforeClose) {
      file.flush();
    }
    EXPECT_EQ(file.close(), -1);
    EXPECT_FALSE(file.isOpen());
  }
}

TYPED_TEST(IOFileTest, ADeviceThatCannotBeSyncedClosesWell)
{
  TypeParam file("/dev/null", IOFile::WRITE);
  file.write("data");
  EXPECT_EQ(file.close(), 0);
}

TYPED_TEST(IOFileTest, NoDescriptorIsInherited)
{
  // The test runner may have left some descriptors inheritable, so the sets are compared instead
  // of expecting none.
  const auto before = inheritableDescriptors();
  const TypeParam out(this->path_, IOFile::WRITE);
  const TypeParam in(this->path_, IOFile::READ);
  const TypeParam standardInput("/dev/stdin", IOFile::READ);
  EXPECT_EQ(inheritableDescriptors(), before);
}

TYPED_TEST(IOFileTest, ASecretFileIsTheOwnersAloneEvenIfItWasThereBefore)
{
  const std::string old = this->dir_.write("old", "left over");
  // The mode given when opening applies to new files alone. One that exists with 0644 has to be
  // restricted explicitly.
  chmod(old.c_str(), 0644);
  for (const std::string& path : {this->path_, old}) {
    const TypeParam file(path, IOFile::WRITE, FileAccess::OWNER_ONLY);
    EXPECT_EQ(File(path).mode() & 0777, 0600U) << path;
  }
}

TEST(GZipFile, WritesGzipAndNoticesWhenItIsCutShort)
{
  const test::TempDir dir;
  // The temporary is destroyed at the end of the statement, which completes the file before it is
  // read.
  GZipFile(dir / "whole", IOFile::WRITE).write(std::string(5000, 'a'));
  const std::string compressed = test::readFile(dir / "whole");
  EXPECT_THAT(compressed, testing::StartsWith("\x1f\x8b"));

  // Ten bytes take away the trailer of eight and the end of the compressed data. The error appears
  // once reading gets there, hence the getLine() first.
  GZipFile cut(dir.write("cut", compressed.substr(0, compressed.size() - 10)), IOFile::READ);
  cut.getLine();
  EXPECT_FALSE(cut);
}

} // namespace
} // namespace korvo
