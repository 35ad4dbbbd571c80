/*
 * Checks path splitting, file operations, per-user file locations, name escaping, saving and index
 * parsing. String rules run from tables of input and expected result, while disk rules use real
 * files in a test::TempDir. Within a disk test each step works on what earlier steps left, so
 * reordering the statements changes what they prove.
 */
#include "core/io/paths.h"

#include <gmock/gmock.h>
#include <unistd.h>

#include <cstdlib>

#include "core/io/File.h"
#include "support/TempDir.h"
#include "support/thrown.h"

namespace korvo {
namespace {

TEST(File, SplitsAPathAtItsLastSlash)
{
  const struct {
    std::string path, dirname, basename;
  } cases[] = {
      {"/tmp/x.bin", "/tmp", "x.bin"},
      {"/x", "/", "x"},
      {"x", ".", "x"},
      {"a/b/", "a/b", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(File(c.path).getDirname(), c.dirname) << c.path;
    EXPECT_EQ(File(c.path).getBasename(), c.basename) << c.path;
  }
}

TEST(File, FollowsAFileThroughItsLife)
{
  const test::TempDir dir;
  EXPECT_TRUE(File(dir / "a//b/").mkdirs());
  EXPECT_FALSE(File(dir / "a/b").mkdirs());

  File file(dir.write("a/b/f", "12345"));
  // A failed rename must leave the object on its old path, or the next rename would have no
  // source. After the successful one it stands for a/b/g, which the calls below reach without a
  // new File.
  EXPECT_FALSE(file.renameTo(dir / "missing/g"));
  EXPECT_TRUE(file.renameTo(dir / "a/b/g"));
  EXPECT_TRUE(file.utime(Time(1), Time(1000)));
  EXPECT_EQ(file.getModifiedTime(), Time(1000));
  EXPECT_EQ(file.size(), 5);

  EXPECT_FALSE(File(dir / "a/b").remove());
  EXPECT_TRUE(file.remove());
  EXPECT_TRUE(File(dir / "a/b").remove());
  std::string error;
  EXPECT_FALSE(file.exists(error));
  EXPECT_EQ(error, "Could not get file status: No such file or directory");
}

TEST(Paths, MkdirsAcceptsADirectoryAndRefusesAFile)
{
  const test::TempDir dir;
  util::mkdirs(dir.path());
  try {
    util::mkdirs(dir.write("file", "") + "/below");
    FAIL();
  } catch (const DlAbortEx& e) {
    EXPECT_EQ(e.getErrorCode(), error_code::DIR_CREATE_ERROR);
    EXPECT_EQ(e.getErrNum(), EEXIST);
  }
}

TEST(Paths, OwnFilesComeFromTheDotFolderOnlyWhenTheyAreThere)
{
  // The environment belongs to the whole process, so the values read here are written back at the
  // end for later tests.
  const std::string home = util::getHomeDir();
  const std::string cache = util::getXDGDir("XDG_CACHE_HOME", "");
  const test::TempDir dir;
  setenv("HOME", dir.path().c_str(), 1);
  dir.write(".korvo/dht6.dat", "");

  setenv("XDG_CACHE_HOME", "/x", 1);
  // The dot folder holds dht6.dat alone, so true finds its file there, while false asks for
  // dht.dat and falls through to the cache directory.
  EXPECT_EQ(util::getDHTFile(true), dir / ".korvo/dht6.dat");
  EXPECT_EQ(util::getDHTFile(false), "/x/korvo/dht.dat");
  setenv("XDG_CACHE_HOME", "relative", 1);
  EXPECT_EQ(util::getDHTFile(false), dir / ".cache/korvo/dht.dat");

  setenv("HOME", home.c_str(), 1);
  setenv("XDG_CACHE_HOME", cache.c_str(), 1);
  EXPECT_EQ(util::getConfigFile(), home + "/.config/korvo/korvo.conf");
}

TEST(Paths, ANameFromOutsideStaysInsideItsFolder)
{
  // A slash in the name is escaped so that it cannot start a new component: ../a becomes ..%2Fa.
  // Dots are escaped when the name is exactly . or .., but not in the longer "...".
  const struct {
    std::string dir, name, expected;
  } cases[] = {
      {"d", "../a", "d/..%2Fa"},   {"d", "..", "d/%2E%2E"},          {"", ".", "./%2E"},
      {"/", "a\tb c", "/a%09b c"}, {"d/", "\xff/ ", "d//%FF%2F%20"}, {"d", "...", "d/..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::createSafePath(c.dir, c.name), c.expected);
  }
}

TEST(Paths, DetectsTraversal)
{
  for (const char* path : {"", "a/b", "a..b", "..a", "a/...", "a//b"}) {
    EXPECT_FALSE(util::detectDirTraversal(path)) << path;
  }
  for (const char* path :
       {".", "..", "/a", "./a", "../a", "a/../b", "a/./b", "a/", "a/.", "a/..", "a\n", "a\x7f"}) {
    EXPECT_TRUE(util::detectDirTraversal(path)) << path;
  }
}

TEST(Paths, SaveAsReplacesAFileOnlyWhenAskedAndOnlyByACompleteOne)
{
  const test::TempDir dir;
  const std::string path = dir.write("file", "old");
  EXPECT_FALSE(util::saveAs(path, "new"));

  const std::string temporary = path + util::TEMP_SUFFIX;
  // Every write to /dev/full fails for lack of space, so a link at the temporary name breaks the
  // save and the old content must survive. The link has to go before the next save.
  ASSERT_EQ(symlink("/dev/full", temporary.c_str()), 0);
  ASSERT_FALSE(util::saveAs(path, "new", true));
  EXPECT_EQ(test::readFile(path), "old");

  unlink(temporary.c_str());
  EXPECT_TRUE(util::saveAs(path, "new", true));
  EXPECT_EQ(test::readFile(path), "new");
  EXPECT_FALSE(File(temporary).exists());
}

TEST(Paths, ReadsIndexPaths)
{
  // The first = divides, so 1=x=y yields the path x=y, and entries keep the order of the text, not
  // of their indexes.
  EXPECT_THAT(util::createIndexPaths(" 3 = a/b \n1=x=y\n"),
              testing::ElementsAre(util::IndexPath(3, "a/b"), util::IndexPath(1, "x=y")));

  const std::pair<const char*, const char*> failures[] = {
      {"3", "Path with index=3 is empty."},
      {"-1=a", "Bad path index"},
      {"1=a\n\n2=b", "Bad path index"},
  };
  for (const auto& failure : failures) {
    EXPECT_EQ(test::thrownBy([&] { return util::createIndexPaths(failure.first); }),
              failure.second);
  }
}

} // namespace
} // namespace korvo
