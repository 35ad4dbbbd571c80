/*
 * Tests how a download's byte range is spread over its files by the disk adaptor, the write cache,
 * the allocation methods and the single writers. The files are real, while fsync and fallocate are
 * replaced by versions that can fail once on request. The fixture opens fresh storage with a cap
 * on open files; tests then write by offset within the whole download and compare file contents,
 * error codes or the files synced.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "core/io/File.h"
#include "options/prefs.h"
#include "storage/StorageTest.h"
#include "storage/disk/ByteArrayDiskWriter.h"
#include "storage/disk/DefaultDiskWriter.h"
#include "storage/disk/OpenedFileCounter.h"
#include "storage/disk/WrDiskCacheEntry.h"
#include "storage/disk/allocation_iterators.h"
#include "support/LogCapture.h"
#include "support/thrown.h"

namespace {

/// The errors that the next calls report, and what has been synced.
struct {
  int fsyncError = 0;
  int fallocateError = 0;
  std::vector<std::string> synced;
} kernel;

} // namespace

// These two replace the C library's in this program: no healthy disk fails on demand.

extern "C" int fsync(int fd)
{
  // The descriptor's link in /proc gives the file's name, noted before the outcome so that failed
  // calls are listed as well.
  kernel.synced.push_back(
      std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd)).filename());
  // One call uses the error up. With 0 the real system call is entered directly, since calling
  // fsync() here would recurse.
  errno = std::exchange(kernel.fsyncError, 0);
  return errno != 0 ? -1 : static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int fallocate(int fd, int mode, off_t offset, off_t length)
{
  errno = std::exchange(kernel.fallocateError, 0);
  return errno != 0 ? -1 : static_cast<int>(syscall(SYS_fallocate, fd, mode, offset, length));
}

namespace korvo::test {
namespace {

using Names = std::vector<std::string>;

// FINISHED stands for no exception at all; an exception of another type passes through and fails
// the test.
template <typename Expected, typename Action>
error_code::Value codeOf(Action action)
{
  try {
    action();
  } catch (const Expected& e) {
    return e.getErrorCode();
  }
  return error_code::FINISHED;
}

class Disk : public StorageTest {
protected:
  // The hooks are global, so what an earlier test left in them is cleared here.
  Disk() { kernel = {}; }

  void open(size_t maxOpenFiles)
  {
    start();
    counter = std::make_shared<OpenedFileCounter>(maxOpenFiles);
    // Set before the files are opened, so that they count towards the limit.
    disk().setOpenedFileCounter(counter);
    disk().initAndOpenFile();
  }

  int allocate() const
  {
    int steps = 0;
    for (const auto iterator = disk().fileAllocationIterator(); !iterator->finished(); ++steps) {
      iterator->allocateChunk();
    }
    return steps;
  }

  std::shared_ptr<OpenedFileCounter> counter;
};

TEST_F(Disk, RandomWritesReadBackAsWritten)
{
  // The four bits choose the cache, mapping, a limit of two open files, and a single file in place
  // of seven, of which two are empty.
  for (unsigned mode = 0; mode < 16; ++mode) {
    SCOPED_TRACE(mode);
    const bool cached = (mode & 1U) != 0;
    const bool mapped = (mode & 2U) != 0;
    const size_t maxOpenFiles = (mode & 4U) != 0 ? 2 : 100;
    describe(4 * BLOCK, (mode & 8U) != 0 ? std::vector<int64_t>{300'000}
                                         : std::vector<int64_t>{0, 70'000, 1, 0, 500, 200'000, 9});
    open(maxOpenFiles);
    if (mapped) {
      allocate();
      disk().enableMmap();
    }

    std::vector<std::pair<int64_t, ByteView>> writes;
    // Each write starts where the one before ended, so they cover `source` without gap or overlap
    // and may be applied in any order. About half are at most 300 bytes long.
    for (int64_t at = 0; at < std::ssize(source); at += std::ssize(writes.back().second)) {
      writes.emplace_back(at, bytes(at, 1 + below(below(2) == 0 ? 300 : 40'000)));
    }
    std::ranges::shuffle(writes, random);
    WrDiskCache cache(100'000);
    std::array<WrDiskCacheEntry, 2> entries{
        {{cache, storage->getDiskAdaptor()}, {cache, storage->getDiskAdaptor()}}};
    for (const auto& [offset, data] : writes) {
      cached ? entries[offset < 150'000 ? 0 : 1].cacheData(offset, data)
             : disk().writeData(data, offset);
      ASSERT_LE(cache.getSize(), 100'000U);
      ASSERT_LE(counter->getNumOpenFiles(), maxOpenFiles);
    }
    // What is still cached has to reach the disk before it is read back.
    std::ranges::for_each(entries, &WrDiskCacheEntry::writeToDisk);

    std::string readBack(source.size(), '\0');
    EXPECT_EQ(disk().readData(asMutableBytes(readBack), 0), source.size());
    EXPECT_TRUE(readBack == source);
    disk().closeFile();
    EXPECT_EQ(counter->getNumOpenFiles(), 0U);
    EXPECT_TRUE(onDisk() == source);
  }
}

TEST_F(Disk, TheCacheWritesItsLargestAndThenItsOldestEntryFirst)
{
  describe(BLOCK, {100});
  open(1);
  WrDiskCache cache(10);
  WrDiskCacheEntry small(cache, storage->getDiskAdaptor());
  WrDiskCacheEntry older(cache, storage->getDiskAdaptor());
  WrDiskCacheEntry newer(cache, storage->getDiskAdaptor());
  small.cacheData(50, bytes(50, 1));
  older.cacheData(0, bytes(0, 5));
  newer.cacheData(20, bytes(20, 5));
  // The 11 bytes exceed the limit of 10. `older` and `newer` tie at 5 bytes, so the older one
  // goes; `small` was filled first but is smaller, and 1 + 5 bytes stay cached.
  EXPECT_EQ(onDisk(), source.substr(0, 5));
  EXPECT_EQ(cache.getSize(), 6U);
}

TEST_F(Disk, SyncsEachWrittenFileOnceEvenWhenItWasClosedMeanwhile)
{
  describe(BLOCK, {10, 10, 10, 10});
  open(1);
  // Bytes 5 to 24 touch files 0, 1 and 2. As one file may be open at a time, earlier ones are
  // closed before the flush and still need their sync.
  disk().writeData(bytes(5, 20), 5);
  disk().flushOSBuffers();
  EXPECT_EQ(std::exchange(kernel.synced, {}), (Names{"0", "1", "2"}));

  disk().writeData(bytes(35, 1), 35);
  disk().closeFile();
  disk().openFile();
  disk().flushOSBuffers();
  disk().flushOSBuffers();
  EXPECT_EQ(kernel.synced, Names{"3"});
}

TEST_F(Disk, AFailedSyncIsNeverForgotten)
{
  const std::pair<int, error_code::Value> cases[] = {{ENOSPC, error_code::NOT_ENOUGH_DISK_SPACE},
                                                     {EIO, error_code::FILE_IO_ERROR},
                                                     {EINVAL, error_code::FINISHED}};
  for (const auto& [errNum, code] : cases) {
    describe(BLOCK, {10, 10});
    open(1);
    disk().writeData(bytes(0, 20), 0);
    kernel.fsyncError = errNum;
    // The hook reports the error once, so the second attempt meets a working fsync and must still
    // fail from memory. EINVAL counts as success both times.
    for (int attempt = 0; attempt < 2; ++attempt) {
      EXPECT_EQ(codeOf<DownloadFailureException>([&] { disk().flushOSBuffers(); }), code);
      disk().openFile();
    }
  }
}

TEST_F(Disk, MapsAFileOnlyWhenItsSpaceIsReserved)
{
  for (const int errNum : {0, ENOSPC}) {
    const LogCapture log;
    describe(BLOCK, {100'000});
    open(1);
    // The first write fits into the present 99,000 bytes and the second goes past them. A full
    // disk reported by fallocate prevents the mapping, but the content must be complete either
    // way.
    disk().truncate(99'000);
    disk().enableMmap();
    kernel.fallocateError = errNum;
    disk().writeData(bytes(0, 99'000), 0);
    disk().writeData(bytes(99'000, 1000), 99'000);
    EXPECT_TRUE(onDisk() == source);
    EXPECT_NE(log.text().find("Mapping file " + dir / "0" + (errNum ? " failed" : " succeeded")),
              std::string::npos);
  }
}

TEST_F(Disk, AllocatesByEachMethodAndKeepsWhatIsThere)
{
  // Where fallocate is not supported, prealloc needs three steps for the 600 KiB. The rows share
  // one file, so open() has to empty it, or no step would be left to count.
  const struct {
    const char* method;
    int fallocateError;
    int steps;
  } cases[] = {{"prealloc", 0, 1}, {"prealloc", EOPNOTSUPP, 3}, {"falloc", 0, 1}, {"trunc", 0, 1}};
  for (const auto& c : cases) {
    option->put(PREF_FILE_ALLOCATION, c.method);
    describe(BLOCK, {600_KiB});
    open(1);
    disk().writeData(asBytes("head"), 0);
    kernel.fallocateError = c.fallocateError;
    EXPECT_EQ(allocate(), c.steps) << c.method;
    EXPECT_TRUE(onDisk() == "head" + std::string(600_KiB - 4, '\0')) << c.method;
    EXPECT_EQ(allocate(), 0) << c.method;
  }
}

TEST_F(Disk, TouchesAnUnrequestedFileOnlyWhenItSharesAPiece)
{
  // The first and fifth files are wanted, as filter indexes start at 1. Piece 1 (64 to 127)
  // reaches into file "1", and piece 4 (from 256) covers the end of "3" and all of "4". File "2"
  // (150 to 249) lies in pieces 2 and 3, which hold no wanted byte.
  describe(64, {100, 50, 100, 20, 30});
  SegList<int> requested;
  requested.add(1, 2);
  requested.add(5, 6);
  context->setFileFilter(requested);
  open(9);
  allocate();
  EXPECT_EQ(readFile(dir / "1"), "") << "shares the last piece of the first file";
  EXPECT_FALSE(File(dir / "2").exists());
  EXPECT_EQ(File(dir / "3").size(), 20) << "shares the first piece of the last file";

  std::array<uint8_t, 30> buffer{};
  // File "0" has ten bytes left from 90 on and file "1" is still empty, so reading ends early.
  EXPECT_EQ(disk().readData(buffer, 90), 10U);
  // Bytes 140 to 149 belong to file "1"; the error names 150, where the unopened file begins.
  EXPECT_EQ(thrownBy([&] { disk().writeData(buffer, 140); }),
            "DiskWriter for offset=150, filename=" + dir / "2" + " is not opened.");
  EXPECT_EQ(thrownBy([&] { disk().writeData(buffer, 300); }),
            "The offset is out of range, offset=300");

  dir.write("0", source);
  disk().cutTrailingGarbage();
  EXPECT_EQ(readFile(dir / "0"), source.substr(0, 100));
}

TEST_F(Disk, ReportsEachFailureWithItsCode)
{
  DefaultDiskWriter full("/dev/full");
  full.openFile();
  EXPECT_EQ(codeOf<DownloadFailureException>([&] { full.writeData(asBytes("x"), 0); }),
            error_code::NOT_ENOUGH_DISK_SPACE);
  EXPECT_NO_THROW(full.flushOSBuffers());

  DefaultDiskWriter file(dir / "new/folder/file");
  EXPECT_EQ(codeOf<DlAbortEx>([&] { file.openExistingFile(); }), error_code::FILE_OPEN_ERROR);
  EXPECT_EQ(thrownBy([&] { file.truncate(0); }), "File not yet opened.");
  // This creates the file along with its folders. Read-only mode takes effect at the next
  // openFile(), after which the write fails.
  file.openFile();
  file.enableReadOnly();
  file.openFile();
  EXPECT_EQ(codeOf<DlAbortEx>([&] { file.writeData(asBytes("x"), 0); }), error_code::FILE_IO_ERROR);
  EXPECT_EQ(codeOf<DlAbortEx>([&] { DefaultDiskWriter(dir.path()).initAndOpenFile(); }),
            error_code::FILE_CREATE_ERROR);
}

TEST(ByteArrayDiskWriter, FillsGapsAndKeepsItsLimit)
{
  ByteArrayDiskWriter writer(6);
  writer.writeData(asBytes("abc"), 2);
  // Replaces the c of "abc"; bytes 0 and 1 were never written and read as zeros. The content now
  // has all 6 bytes allowed, so a write at 6 is refused.
  writer.writeData(asBytes("XY"), 4);
  EXPECT_EQ(writer.getString(), std::string("\0\0abXY", 6));
  EXPECT_EQ(thrownBy([&] { writer.writeData(asBytes("x"), 6); }), "Maximum length(6) exceeded.");
}

} // namespace
} // namespace korvo::test
