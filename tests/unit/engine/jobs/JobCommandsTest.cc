/*
 * Runs integrity checks and file allocation through the engine and looks at what they leave in the
 * download group. The fixture installs one dispatcher for each kind of job; a test pushes an entry
 * to the matching manager, and a full turn lets the dispatcher pick it up and carry it through.
 * Results are then read from the group: its error code, its bitfield, or the files on disk.
 */
#include "engine/jobs/JobCommands.h"

#include "core/crypto/MessageDigest.h"
#include "core/io/File.h"
#include "storage/control/DefaultBtProgressInfoFile.h"
#include "support/EngineTest.h"

namespace korvo {
namespace {

using message_digest::sha1;

class Jobs : public test::EngineTest {
protected:
  Jobs()
  {
    engine.addRoutineCommand(std::make_unique<FileAllocationDispatcherCommand>(1, engine));
    engine.addRoutineCommand(std::make_unique<CheckIntegrityDispatcherCommand>(2, engine));
  }

  // The caller must have set the digests and the piece state already, since the entry is asked at
  // once whether it can validate. The content is written before the validator starts, because that
  // is what it reads.
  template <typename Entry>
  void check(RequestGroup& group, std::string_view onDisk)
  {
    group.getPieceStorage()->getDiskAdaptor()->writeData(asBytes(onDisk), 0);
    auto entry = std::make_unique<Entry>(group);
    ASSERT_TRUE(entry->isValidationReady());
    entry->initValidator();
    engine.getCheckIntegrityMan().push(std::move(entry));
    fullTurn();
    EXPECT_EQ(group.getNumCommand(), 1) << "the job has ended";
  }
};

TEST_F(Jobs, WholeFileCheckDecidesTheResult)
{
  // Longer than one read, and no multiple of a step.
  const std::string data = std::string(300'000, 'a') + "end";
  // The second row has the right length and differs only in its last three bytes, so a check that
  // stops early would pass it. Content that is too short is reported as an unknown error and not
  // as a checksum mismatch.
  const struct {
    std::string expected, onDisk;
    error_code::Value result;
  } cases[] = {
      {data, data, error_code::FINISHED},
      {data, std::string(data.size(), 'a'), error_code::CHECKSUM_ERROR},
      {data, "too short", error_code::UNKNOWN_ERROR},
      {"", "", error_code::FINISHED},
  };
  for (const auto& c : cases) {
    RequestGroup& group = addDownload(65536, std::ssize(c.expected));
    group.getDownloadContext()->setDigest("sha-1", sha1(c.expected));
    group.getPieceStorage()->markAllPiecesDone();
    check<ChecksumCheckIntegrityEntry>(group, c.onDisk);
    EXPECT_EQ(group.downloadResult().first, c.result) << c.onDisk.size();
  }
}

TEST_F(Jobs, AnEmptyFileCanFailItsChecksum)
{
  // A length of zero must not skip the comparison: the digest of no bytes differs from that of
  // "something".
  RequestGroup& group = addDownload(65536, 0);
  group.getDownloadContext()->setDigest("sha-1", sha1("something"));
  group.getPieceStorage()->markAllPiecesDone();
  check<ChecksumCheckIntegrityEntry>(group, "");
  EXPECT_EQ(group.downloadResult().first, error_code::CHECKSUM_ERROR);
}

TEST_F(Jobs, PieceCheckKeepsExactlyTheGoodPieces)
{
  option->put(PREF_HASH_CHECK_ONLY, "true");
  // Thirteen bytes in pieces of 4 make four pieces, the last one byte long, and the first piece is
  // the highest bit. The X spoils the second piece, giving 1011. Ten bytes hold two whole pieces
  // and half of the third, giving 1100.
  const struct {
    std::string_view onDisk;
    uint8_t pieces;
  } cases[] = {
      {"aaaabbbbcccc!", 0b1111'0000},
      {"aaaaXbbbcccc!", 0b1011'0000},
      {"aaaabbbbcc", 0b1100'0000},
  };
  for (const auto& c : cases) {
    RequestGroup& group = addDownload(4, 13);
    group.getDownloadContext()->setPieceHashType("sha-1");
    group.getDownloadContext()->setPieceHashes(
        {sha1("aaaa"), sha1("bbbb"), sha1("cccc"), sha1("!")});
    // Starting with all pieces marked as done means that a cleared bit can only come from the
    // check.
    group.getPieceStorage()->markAllPiecesDone();
    check<StreamCheckIntegrityEntry>(group, c.onDisk);
    EXPECT_EQ(group.getPieceStorage()->getBitfield()[0], c.pieces) << c.onDisk;
  }
}

TEST_F(Jobs, TheControlFileIsSavedBeforeAllocationBegins)
{
  /// Saves nothing itself, unlike the real entries.
  struct Allocation : FileAllocationEntry {
    using FileAllocationEntry::FileAllocationEntry;
    void prepareForNextAction(CommandList&, DownloadEngine&) override {}
  };
  // The size is read at the same path in both rounds, so the round that must leave nothing there
  // comes first. Its control file lies in a folder that does not exist, so saving fails and
  // allocation must not start.
  for (const bool savable : {false, true}) {
    RequestGroup& group = addDownload(1_MiB, 2_MiB);
    group.getDownloadContext()->setBasePath(dir / (savable ? "file" : "no folder/file"));
    const auto controlFile = std::make_shared<DefaultBtProgressInfoFile>(
        group.getDownloadContext(), group.getPieceStorage(), *option);
    group.setProgressInfoFile(controlFile);
    engine.getFileAllocationMan().push(std::make_unique<Allocation>(group));
    fullTurn();
    EXPECT_EQ(File(dir / "file").size(), savable ? 2_MiB : 0);
    EXPECT_EQ(controlFile->exists(), savable);
  }
}

} // namespace
} // namespace korvo
