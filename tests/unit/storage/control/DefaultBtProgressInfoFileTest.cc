/*
 * Tests the control file that lets an interrupted download resume, both as exact bytes and through
 * what a storage believes after loading it. Many cases put a handmade hex file next to the data,
 * start fresh storage, load, and compare the finished pieces. Others save, or run a whole download
 * on a disk that fails once, and compare the claims with the bytes really present. The layout, the
 * options and the length of the data files all affect what a load accepts, so they are set up
 * first.
 */
#include "storage/control/DefaultBtProgressInfoFile.h"

#include <unistd.h>

#include "core/io/File.h"
#include "core/text/coding.h"
#include "core/text/strings.h"
#include "options/prefs.h"
#include "storage/StorageTest.h"
#include "storage/disk/DefaultDiskWriter.h"
#include "storage/disk/DiskWriterFactory.h"
#include "support/thrown.h"

namespace korvo::test {
namespace {

std::string hex(std::string_view spaced)
{
  return util::fromHex(util::replace(spaced, " ", ""));
}

/// 200,000 bytes: three pieces of four blocks, and one of 3,392 bytes.
class ControlFile : public StorageTest {
protected:
  // Big-endian fields: version 1, a field that is 1 when an info hash is stored, the hash length,
  // the piece length 0x10000 = 65,536, the total length 0x30d40 = 200,000 and the uploaded bytes.
  const std::string HEAD = "0001 00000000 00000000 00010000 0000000000030d40 0000000000000000 ";

  ControlFile()
  {
    describe(4 * BLOCK, {200'000});
    dir.write("0", source);
    start();
  }

  DefaultBtProgressInfoFile open() { return {context, storage, *option}; }

  void load(const std::string& spacedHex)
  {
    dir.write("0.korvo", hex(spacedHex));
    start();
    open().load();
  }

  // The first piece is the highest bit, so 80 means that piece 0 alone is done; with four pieces
  // the low half is padding.
  [[nodiscard]] std::string pieces() const { return util::toHex(storage->getBitfield()); }
};

TEST_F(ControlFile, MatchesAHandWrittenExampleAndLoadsIt)
{
  // After the bitfield 80 comes one unfinished piece: index 1, length 0x10000, one byte of
  // bitfield, and c0 for its blocks 0 and 1. The five odd bytes of 6 * BLOCK + 5 fill no block and
  // are not recorded.
  const std::string example = HEAD + "00000001 80 00000001 00000001 00010000 00000001 c0";
  storage->markPiecesDone(6 * BLOCK + 5);
  open().save();
  EXPECT_EQ(readFile(dir / "0.korvo"), hex(example));

  load(example);
  EXPECT_EQ(storage->getCompletedLength(), 6 * BLOCK);
  EXPECT_EQ(segments->getSegmentWithIndex(1, 1)->getPositionToWrite(), 6 * BLOCK);

  // Version 0 holds its numbers in the machine's own byte order, so this little-endian text suits
  // such machines alone.
  if constexpr (std::endian::native == std::endian::little) {
    load("0000 00000000 00000000 00000100 400d030000000000 0000000000000000 "
         "01000000 80 01000000 01000000 00000100 01000000 c0");
    EXPECT_EQ(storage->getCompletedLength(), 6 * BLOCK);
  }
}

TEST_F(ControlFile, KeepsATorrentsInfoHashAndAddsUpItsUploads)
{
  const auto openTorrent = [&](char hashByte) {
    auto file = open();
    file.setInfoHash(std::string(20, hashByte));
    return file;
  };
  context->updateUploadLength(0x100);
  openTorrent('\x11').save();
  // Kept in a variable because the loaded 0x100 lives in this object; its save() adds the
  // context's 0x100, giving 0x200.
  auto second = openTorrent('\x11');
  second.load();
  EXPECT_EQ(second.getUploadLengthAtStartup(), 0x100);
  second.save();
  EXPECT_EQ(readFile(dir / "0.korvo"),
            hex("0001 00000001 00000014" + std::string(40, '1') +
                "00010000 0000000000030d40 0000000000000200 00000001 00 00000000"));
  EXPECT_EQ(thrownBy([&] { openTorrent('\x22').load(); }),
            "info hash mismatch. expected: " + std::string(40, '2') +
                ", actual: " + std::string(40, '1'));
}

TEST_F(ControlFile, RefusesWhatIsDamaged)
{
  const std::string oneRecord = HEAD + "00000001 80 00000001 ";
  const std::string tooShort = "Failed to read from the segment file " + dir / "0.korvo";
  // Several files end right after the bad field, so it must be checked before more is read. A
  // record count of ffffffff with nothing behind it runs into the end of the file instead of
  // passing for no records. Valid indexes are 0 to 3, piece 3 has 3,392 bytes and not 65,536, and
  // four blocks fit into one byte of bitfield.
  const std::pair<std::string, std::string> cases[] = {
      {"", tooShort},
      {"0002", "Unsupported ctrl file version: 0002"},
      {"0001 00000000 00000015", "Invalid info hash length: 21"},
      {"0001 00000000 00000000 00000000", "piece length must not be 0"},
      {"0001 00000000 00000000 80000000", "piece length out of range: 2147483648"},
      {"0001 00000000 00000000 00010000 0000000000000001",
       "total length mismatch. expected: 200000, actual: 1"},
      {HEAD + "ffffffff", "bitfield length mismatch. expected: 1, actual: -1"},
      {HEAD + "00000001 80 ffffffff", tooShort},
      {oneRecord + "00000004", "piece index out of range: 4"},
      {oneRecord + "00000001 00004000", "piece length out of range: 16384"},
      {oneRecord + "00000003 00010000", "piece length out of range: 65536"},
      {oneRecord + "00000001 00010000 00000002",
       "piece bitfield length mismatch. expected: 1 actual: 2"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(thrownBy([&] { load(c.first); }), c.second);
    // The 80 that stands before some of the bad fields must not have taken effect.
    EXPECT_EQ(storage->getCompletedLength(), 0) << c.second;
  }
}

TEST_F(ControlFile, BelievesOnlyWhatCanBeTrue)
{
  load(HEAD + "00000001 ff 00000000");
  EXPECT_TRUE(storage->allDownloadFinished()) << "padding bits";

  // Piece 0 is already done, so its record changes nothing. Piece 1 lists all four blocks but is
  // missing from the bitfield, so they are discarded. Of 8f just block 0 is real, which makes 4 +
  // 1 = 5 blocks.
  load(HEAD + "00000001 80 00000003  00000000 00010000 00000001 c0"
              "  00000001 00010000 00000001 f0  00000002 00010000 00000001 8f");
  EXPECT_EQ(storage->getCompletedLength(), 5 * BLOCK);
  EXPECT_EQ(segments->getSegmentWithIndex(1, 1)->getWrittenLength(), 0) << "never accepted";

  // The file now ends one byte into block 6. Pieces 2 and 3 of b0 lie beyond that, and of piece
  // 1's blocks 4, 5 and 6 the last is incomplete, so 4 + 2 blocks remain.
  ASSERT_EQ(truncate((dir / "0").c_str(), 6 * BLOCK + 1), 0);
  load(HEAD + "00000001 b0 00000001  00000001 00010000 00000001 e0");
  EXPECT_EQ(pieces(), "80");
  EXPECT_EQ(storage->getCompletedLength(), 6 * BLOCK);

  // Growing the file again fills it with zeros. The claims that the load before dropped must not
  // return with the length, although the test itself saves nothing.
  ASSERT_EQ(truncate((dir / "0").c_str(), 200'000), 0);
  start();
  open().load();
  EXPECT_EQ(storage->getCompletedLength(), 6 * BLOCK) << "allocated since, but never saved";
}

TEST_F(ControlFile, DropsThePiecesOfAMissingFile)
{
  // The missing file "1" holds bytes 70,000 to 70,009, inside piece 1 (65,536 to 131,071), so f0
  // becomes b0.
  describe(4 * BLOCK, {70'000, 10, 129'990});
  dir.write("2", source);
  load(HEAD + "00000001 f0 00000000");
  EXPECT_EQ(pieces(), "b0");
}

TEST_F(ControlFile, CarriesWholePiecesOverToAnotherPieceLengthOnlyWhenAllowed)
{
  describe(8 * BLOCK, {200'000});
  // Another piece length is accepted as long as there is no progress to lose.
  load(HEAD + "00000001 00 00000000");
  const std::string progress = HEAD + "00000001 b0 00000000";
  try {
    load(progress);
    ADD_FAILURE();
  } catch (const DownloadFailureException& e) {
    EXPECT_EQ(e.getErrorCode(), error_code::PIECE_LENGTH_CHANGED);
  }
  option->put(PREF_ALLOW_PIECE_LENGTH_CHANGE, "true");
  load(progress);
  // New piece 0 needs old pieces 0 and 1, and 1 is missing; new piece 1 needs old 2 and 3, both
  // done. The bits 01 make 40.
  EXPECT_EQ(pieces(), "40");
  describe(2 * BLOCK, {200'000});
  load(progress);
  // Old pieces split in two, except for the short last one: 1, 0, 1, 1 becomes 11 00 11 1, and a
  // padding bit makes that ce.
  EXPECT_EQ(pieces(), "ce");
}

TEST_F(ControlFile, SkipsASaveOnlyWhenTheSameContentIsOnDisk)
{
  auto file = open();
  // A folder under the temporary name makes a real write fail, so a save that does not throw has
  // written nothing.
  const File obstacle(dir / "0.korvo__temp");
  obstacle.mkdirs();
  EXPECT_THROW(file.save(), DlAbortEx);
  obstacle.remove();
  // The failed save must not count as saved, or this one would be skipped.
  file.save();
  EXPECT_TRUE(file.exists());

  obstacle.mkdirs();
  EXPECT_NO_THROW(file.save());
  obstacle.remove();

  file.removeFile();
  file.save();
  EXPECT_TRUE(file.exists());
  context->setBasePath(dir / "renamed");
  file.updateFilename();
  file.save();
  EXPECT_TRUE(File(dir / "renamed.korvo").exists());
}

/// Writes a real file, except that one write finds the disk full.
class FlakyDisk final : public DiskWriterFactory {
public:
  explicit FlakyDisk(int goodWrites) : goodWrites_(goodWrites) {}
  [[nodiscard]] bool hasFailed() const { return goodWrites_ < 0; }

  std::unique_ptr<DiskWriter> newDiskWriter(const std::string& filename) override
  {
    return std::make_unique<Writer>(filename, goodWrites_);
  }

private:
  struct Writer final : DiskWriter {
    Writer(const std::string& filename, int& goodWrites) : file(filename), goodWrites(goodWrites) {}
    void initAndOpenFile() override { file.initAndOpenFile(); }
    void openFile() override { file.openFile(); }
    void openExistingFile() override { file.openExistingFile(); }
    void closeFile() override { file.closeFile(); }
    [[nodiscard]] int64_t size() const override { return file.size(); }
    void truncate(int64_t length) override { file.truncate(length); }
    size_t readData(MutableByteView data, int64_t at) override { return file.readData(data, at); }
    void writeData(ByteView data, int64_t offset) override
    {
      // The failing write leaves the counter at -1, so later writes succeed and hasFailed() stays
      // true.
      if (goodWrites-- == 0) {
        throw DownloadFailureException("full", error_code::NOT_ENOUGH_DISK_SPACE);
      }
      file.writeData(data, offset);
    }

    DefaultDiskWriter file;
    // Refers to the factory's counter: writes to different files count down together, and the
    // factory must outlive its writers.
    int& goodWrites;
  };

  int goodWrites_;
};

class ControlFileAfterAFault : public ControlFile, public testing::WithParamInterface<size_t> {
protected:
  /// Two connections take turns, drop out now and then, and are interrupted by saves.
  void download()
  {
    std::array<std::shared_ptr<Segment>, 2> held;
    for (int turn = 0; !storage->downloadFinished(); ++turn) {
      const cuid_t cuid = turn % 2;
      auto& segment = held.begin()[cuid];
      segment = segment ? segment : segments->getSegment(cuid, 1);
      if (segment) {
        // 9,000 does not divide a block of 16,384, so saves and cancellations meet half-filled
        // blocks.
        receive(*segment, 9000);
        if (segment->complete()) {
          // The exchange empties the slot, while the temporary pointer keeps the segment alive
          // until the call is over.
          segments->completeSegment(cuid, *std::exchange(segment, nullptr));
        } else if (turn % 7 == 6) {
          segments->cancelSegment(cuid, *std::exchange(segment, nullptr));
        }
      }
      if (turn % 11 == 10) {
        storage->flushWrDiskCacheEntry(false);
        saveAndCheck();
      }
    }
  }

  void saveAndCheck()
  {
    open().save();
    // A second storage reads the file, so the check sees what a restart would believe and not what
    // this run knows.
    const auto resumed = std::make_shared<DefaultPieceStorage>(context, *option);
    DefaultBtProgressInfoFile(context, resumed, *option).load();
    const std::string stored = onDisk();
    for (size_t block = 0; block * BLOCK < source.size(); ++block) {
      // The check goes one way: a block may be on disk without being claimed, but not the reverse.
      // A piece has four blocks, hence the 4, and compare() shortens the last block to its 3,392
      // bytes.
      EXPECT_TRUE(!resumed->getPiece(block / 4)->hasBlock(block % 4) ||
                  stored.compare(block * BLOCK, BLOCK, source, block * BLOCK, BLOCK) == 0)
          << "block " << block;
    }
  }
};

TEST_P(ControlFileAfterAFault, NeverClaimsAMissingByte)
{
  // Each round lets one more write succeed before the fault, so the writes fail in turn until a
  // round gets through without one.
  for (int goodWrites = 0;; ++goodWrites) {
    SCOPED_TRACE(goodWrites);
    WrDiskCache cache(GetParam());
    const auto flaky = std::make_shared<FlakyDisk>(goodWrites);
    start(GetParam() > 0 ? &cache : nullptr, flaky);
    disk().initAndOpenFile();
    // At full length, missing data reads as zeros and the file's size gives nothing away.
    disk().truncate(context->getTotalLength());

    const std::string failure = thrownBy<DownloadFailureException>([&] { download(); });
    if (!flaky->hasFailed()) {
      EXPECT_GT(goodWrites, 10);
      EXPECT_TRUE(onDisk() == source);
      return;
    }
    EXPECT_TRUE(failure.starts_with(GetParam() > 0 ? "Write disk cache flush failure" : "full"));
    // The disk works again, but what the failed write lost stays lost: the cache must end up empty
    // without the download counting as finished.
    thrownBy<DownloadFailureException>([&] { storage->flushWrDiskCacheEntry(true); });
    EXPECT_FALSE(storage->downloadFinished());
    EXPECT_EQ(cache.getSize(), 0U);
    saveAndCheck();
  }
}

// No cache, one with room for little more than a block, and one that can hold the whole download.
INSTANTIATE_TEST_SUITE_P(CacheLimit, ControlFileAfterAFault, testing::Values(0, 20'000, 1_MiB));

} // namespace
} // namespace korvo::test
