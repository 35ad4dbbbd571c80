#include <gmock/gmock.h>
#include <unistd.h>

#include "core/Exception.h"
#include "core/io/File.h"
#include "engine/group/DownloadResult.h"
#include "engine/group/QueueTest.h"
#include "engine/group/control.h"
#include "storage/control/DefaultBtProgressInfoFile.h"
#include "storage/disk/DiskWriter.h"
#include "storage/disk/DiskWriterFactory.h"
#include "storage/piece/Piece.h"
#include "support/metainfo.h"

namespace korvo::test {
namespace {

using testing::ElementsAre;

class RequestGroupTest : public QueueTest {
protected:
  const DownloadResult& retire(const Group& group)
  {
    queue.removeStoppedGroup(engine);
    const auto result = queue.findDownloadResult(group->getGID());
    if (!result) {
      throw std::logic_error("the download has left no result");
    }
    return *result;
  }
};

/// Takes every write, and then cannot make them durable.
class UnsyncableWriter final : public DiskWriter {
public:
  void initAndOpenFile() override {}
  void openFile() override {}
  void openExistingFile() override {}
  void closeFile() override {}
  [[nodiscard]] int64_t size() const override { return 0; }
  void writeData(ByteView, int64_t) override {}
  size_t readData(MutableByteView, int64_t) override { return 0; }
  [[nodiscard]] bool needsFlush() const override { return true; }
  void flushOSBuffers() override
  {
    throw DownloadFailureException("lost", error_code::FILE_IO_ERROR);
  }
};

TEST_F(RequestGroupTest, TheResultIsTheFirstRuleThatApplies)
{
  const Group group = activate("file", 10, {{"checksum", "md5=" + std::string(32, '0')}});
  const auto code = [&] { return group->downloadResult().first; };
  EXPECT_EQ(code(), error_code::UNKNOWN_ERROR);
  group->setHaltRequested(true);
  EXPECT_EQ(code(), error_code::IN_PROGRESS);
  group->setLastErrorCode(error_code::TIME_OUT);
  EXPECT_EQ(code(), error_code::TIME_OUT);
  group->setHaltRequested(true, RequestGroup::HALT_REASON_REMOVE);
  EXPECT_EQ(code(), error_code::REMOVED);
  group->getPieceStorage()->markAllPiecesDone();
  EXPECT_EQ(code(), error_code::REMOVED) << "the checksum is still to be verified";
  group->getDownloadContext()->setChecksumVerified(true);
  EXPECT_EQ(code(), error_code::FINISHED);
}

TEST_F(RequestGroupTest, AFailedSyncFailsACompleteDownloadAndWritesNoControlFile)
{
  const Group group = activate("file", 10, {{"force-save", "true"}}, [](RequestGroup& fresh) {
    fresh.setDiskWriterFactory(std::make_shared<AnonDiskWriterFactory<UnsyncableWriter>>());
  });
  group->getPieceStorage()->markAllPiecesDone();
  EXPECT_EQ(retire(group).result, error_code::FILE_IO_ERROR);
  EXPECT_FALSE(File(dir / "file.korvo").exists());
}

TEST_F(RequestGroupTest, CachedDataThatIsLostAtAPauseEndsTheDownloadWithATrueControlFile)
{
  ASSERT_EQ(symlink("/dev/full", (dir / "file").c_str()), 0);
  queue.initWrDiskCache();
  const Group group = activate("file", 1_MiB);
  const auto piece = group->getPieceStorage()->getMissingPiece(size_t{0}, 1);
  piece->updateWrCache(asBytes(std::string(16_KiB, 'x')), 0);
  piece->completeBlock(0);
  pauseRequestGroup(*group, false, false);

  const DownloadResult& result = retire(group);
  EXPECT_EQ(result.result, error_code::NOT_ENOUGH_DISK_SPACE);
  EXPECT_EQ(result.resultMessage, "Write disk cache flush failure index=0");
  EXPECT_EQ(result.completedLength, 0);
  EXPECT_TRUE(File(dir / "file.korvo").exists());
  EXPECT_THAT(events, ElementsAre(EVENT_ON_DOWNLOAD_ERROR));
}

TEST_F(RequestGroupTest, ContentThatCannotBeFollowedFailsOnlyADownloadThatLeavesNoFile)
{
  for (const auto& [mode, expected] : {std::pair{"true", error_code::FINISHED},
                                       std::pair{"mem", error_code::BENCODE_PARSE_ERROR}}) {
    const Group group = activate(std::string(mode) + ".TORRENT", 4, {{"follow-torrent", mode}},
                                 [](RequestGroup& fresh) { fresh.preDownloadProcessing(); });
    group->getPieceStorage()->getDiskAdaptor()->writeData(asBytes("d3:a"), 0);
    group->getPieceStorage()->markAllPiecesDone();
    EXPECT_EQ(retire(group).result, expected) << mode;
  }
}

TEST_F(RequestGroupTest, RenamingNumbersTheStemAndResumesWhereThereIsAControlFile)
{
  const struct {
    std::string name;
    std::vector<std::string> others;
    std::string expected;
  } cases[] = {
      {"a.tar.gz", {}, "a.tar.1.gz"},    {".profile", {}, ".profile.1"},
      {"d.d/file", {}, "d.d/file.1"},    {"name.", {}, "name.1."},
      {"b.iso", {"b.1.iso"}, "b.2.iso"}, {"c.iso", {"c.1.iso", "c.1.iso.korvo"}, "c.1.iso"},
  };
  for (const auto& c : cases) {
    dir.write(c.name, "");
    for (const auto& other : c.others) {
      dir.write(other, "");
    }
    const Group group = enqueue(c.name, 10);
    DefaultBtProgressInfoFile controlFile(group->getDownloadContext(), nullptr, *option);
    group->adjustFilename(controlFile);
    EXPECT_EQ(group->getFirstFilePath(), dir / c.expected);
  }
}

TEST_F(RequestGroupTest, OpensNoMoreConnectionsThanThereArePiecesOrThanAreMissing)
{
  const struct {
    int64_t length;
    int running, adjustment;
    size_t missing, adjusted;
  } cases[] = {
      {3_MiB, 0, 0, 3, 3}, {10_MiB, 2, -1, 3, 4}, {10_MiB, 5, 0, 0, 5},
      {0, 0, 0, 1, 1},     {0, 1, -1, 0, 0},
  };
  for (const auto& c : cases) {
    const Group group = enqueue("file", c.length, {{"split", "5"}});
    group->initPieceStorage();
    for (int i = 0; i < c.running; ++i) {
      group->increaseStreamCommand();
    }
    RequestGroup::Commands missing, adjusted;
    group->createNextCommand(missing, engine);
    group->createNextCommandWithAdj(adjusted, engine, c.adjustment);
    EXPECT_EQ(missing.size(), c.missing) << c.length << " " << c.running;
    EXPECT_EQ(adjusted.size(), c.adjusted) << c.length << " " << c.running;
  }
}

TEST_F(RequestGroupTest, ATorrentIsRefusedBeforeItCanDoHarm)
{
  const std::string first = dir.write("1.torrent", torrentFile());
  const std::string sameName = dir.write("2.torrent", torrentFile({{"length", bint(21)}}));
  const std::string existing = dir.write("3.torrent", torrentFile({{"name", bstr("mine")}}));
  dir.write("mine", "x");
  option->put(PREF_ENABLE_DHT, KV_V_FALSE);
  // The first one stays active, waiting for its check.
  queue.addReservedGroup(create({first}, {{"check-integrity", "true"}}));
  queue.addReservedGroup(create({first}, {{"dry-run", "true"}}));
  queue.addReservedGroup(create({first, sameName, existing}));
  queue.setMaxConcurrentDownloads(5);
  fill();
  fill();

  std::vector<int> codes;
  for (const auto& result : queue.getDownloadResults()) {
    codes.push_back(result->result);
  }
  EXPECT_THAT(codes, ElementsAre(1, 12, 11, 13));
}

TEST_F(RequestGroupTest, ARefusedTorrentRemovesNoFileEvenIfItsSelectionLacksNothing)
{
  const std::string files = blist({bfile(20, {"mine"}), bfile(0, {"empty"})});
  const std::string torrent =
      dir.write("t.torrent", torrentFile({{"length", ""}, {"files", files}}));
  ASSERT_TRUE(File(dir / "n").mkdirs());
  dir.write("n/mine", "precious");
  option->put(PREF_ENABLE_DHT, KV_V_FALSE);
  const Group group =
      create({torrent}, {{"select-file", "2"}, {"bt-remove-unselected-file", "true"}}).front();
  queue.addReservedGroup(group);
  fill();

  EXPECT_EQ(retire(group).result, error_code::FILE_ALREADY_EXISTS);
  EXPECT_EQ(readFile(dir / "n/mine"), "precious");
}

TEST_F(RequestGroupTest, AFileOfFullLengthIsNoSuccessWhileItsPiecesAwaitTheirCheck)
{
  dir.write("file", "damaged");
  const Group group = enqueue("file", 7, {{"continue", "true"}, {"check-integrity", "true"}});
  group->getDownloadContext()->setPieceHashType("sha-1");
  group->getDownloadContext()->setPieceHashes({std::string(20, 'a')});
  fill();
  ASSERT_TRUE(group->downloadFinished());

  queue.halt();
  EXPECT_EQ(group->downloadResult().first, error_code::IN_PROGRESS);
}

} // namespace
} // namespace korvo::test
