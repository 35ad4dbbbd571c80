/*
 * Tests piece storage together with the segment manager that hands its pieces to connections. Most
 * tests use the fixture's four-piece download: they take segments under a connection number, feed
 * them bytes, then complete or cancel them and look at what the storage, the cache and the disk
 * hold. The last two replace the context with one whose length is not known until the data ends.
 */
#include <set>

#include "core/crypto/MessageDigest.h"
#include "core/io/paths.h"
#include "options/prefs.h"
#include "storage/StorageTest.h"
#include "storage/disk/ByteArrayDiskWriter.h"
#include "storage/disk/DiskWriterFactory.h"
#include "storage/piece/UnknownLengthPieceStorage.h"
#include "storage/stat/PeerStat.h"
#include "support/thrown.h"

namespace korvo::test {
namespace {

using Indexes = std::set<size_t>;

/// Four pieces of four blocks. The second file has the end of piece 1 and the start of piece 2.
class PieceStorageTest : public StorageTest {
protected:
  PieceStorageTest()
  {
    describe(4 * BLOCK, {5 * BLOCK, 5 * BLOCK, 6 * BLOCK});
    context->setPieceHashType("sha-1");
    start(&cache);
    disk().initAndOpenFile();
  }

  Indexes askPeer(size_t blocks, uint8_t offered, const std::vector<size_t>& excluded = {})
  {
    Indexes indexes;
    for (const auto& piece : storage->getMissingPiece(blocks, ByteView(&offered, 1), excluded, 9)) {
      indexes.insert(piece->getIndex());
    }
    return indexes;
  }

  WrDiskCache cache{1_MiB};
};

TEST_F(PieceStorageTest, RefusesMorePiecesThanItCanTrack)
{
  // With pieces of 1 MiB, 2^44 bytes make 2^24 pieces, and one byte more needs another piece. For
  // INT64_MAX, rounding up by adding to the length first would overflow.
  for (const int64_t length : {(int64_t{1} << 44) + 1, INT64_MAX}) {
    context = std::make_shared<DownloadContext>(1_MiB, length);
    EXPECT_EQ(thrownBy<DownloadFailureException>([&] { start(); }),
              "Too large file size. size=" + std::to_string(length));
  }
}

TEST_F(PieceStorageTest, FinishesWithThePiecesOfTheRequestedFiles)
{
  context->getFileEntries()[0]->setRequested(false);
  context->getFileEntries()[2]->setRequested(false);
  storage->setupFileFilter();
  int finished = 0;
  storage->setDownloadFinishedHandler([&] { ++finished; });
  // The second file touches pieces 1 and 2, and pieces count whole: eight blocks, although the
  // file has five. Piece 0 is therefore refused below.
  EXPECT_EQ(storage->getFilteredTotalLength(), 8 * BLOCK);
  EXPECT_EQ(segments->getSegmentWithIndex(1, 0), nullptr);
  while (const auto segment = segments->getSegment(1, 1)) {
    EXPECT_EQ(finished, 0);
    EXPECT_EQ(receive(*segment, 1_MiB), 4U * BLOCK);
    segments->completeSegment(1, *segment);
  }
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(storage->allDownloadFinished());

  std::vector<size_t> haves;
  // Passing 1 skips the first finished piece. The result, 2, is the number of the newest entry, to
  // be passed next time.
  EXPECT_EQ(storage->getAdvertisedPieceIndexes(haves, 1), 2U);
  EXPECT_EQ(haves, std::vector<size_t>{2});
  storage->removeAdvertisedPiece(global::wallclock());
  EXPECT_EQ(storage->getAdvertisedPieceIndexes(haves, 0), 0U);
}

TEST_F(PieceStorageTest, GivesPeersTheRarestUnusedPiecesAndSharesOnlyInEndGame)
{
  storage->addPieceStats(std::array<uint8_t, 1>{0b1101'0000});
  EXPECT_EQ(askPeer(0, 0xf0), Indexes{});
  // No peer has piece 2, which makes it the rarest, and its four blocks meet the request. It is
  // then in use, so the request for five blocks takes pieces 0 and 1.
  EXPECT_EQ(askPeer(4, 0xf0), Indexes{2});
  EXPECT_EQ(askPeer(5, 0xf0, {3}), (Indexes{0, 1}));
  EXPECT_TRUE(storage->hasMissingUnusedPiece());
  ASSERT_NE(segments->getSegmentWithIndex(1, 3), nullptr);
  EXPECT_FALSE(storage->hasMissingUnusedPiece());
  EXPECT_EQ(askPeer(99, 0xf0), Indexes{});

  storage->enterEndGame();
  storage->completePiece(storage->getPiece(0));
  // End game shares pieces that other peers already have. Piece 0 is left out as complete, and
  // piece 3 because a segment holds it.
  EXPECT_EQ(askPeer(99, 0xf0), (Indexes{1, 2}));
}

TEST_F(PieceStorageTest, EveryStreamSelectorReachesEveryPiece)
{
  for (const char* name : {"default", "inorder", "random", "geom"}) {
    option->put(PREF_STREAM_PIECE_SELECTOR, name);
    start();
    Indexes indexes;
    while (const auto segment = segments->getSegment(1, 1)) {
      indexes.insert(segment->getIndex());
    }
    EXPECT_EQ(indexes, (Indexes{0, 1, 2, 3})) << name;
  }
}

TEST_F(PieceStorageTest, ACancelledSegmentGoesOnWhereItStopped)
{
  const std::string digest = message_digest::sha1(source.substr(0, 4 * BLOCK));
  for (const bool remembered : {true, false}) {
    start(&cache);
    disk().initAndOpenFile();
    // 30,000 bytes fill one block and a part of the second. The memo keeps the exact position;
    // without it, just the whole block counts and the rest is received again.
    receive(*segments->getSegmentWithIndex(1, 0), 30'000);
    segments->cancelSegment(1);
    if (!remembered) {
      segments->eraseSegmentWrittenLengthMemo();
    }
    const auto segment = segments->getSegmentWithIndex(2, 0);
    EXPECT_EQ(segment->getWrittenLength(), remembered ? 30'000 : BLOCK);
    // Without the memo this ends at byte 30,000, just where the first attempt had stopped. The
    // segment must still report no digest of its own, while the piece can compute one from cache
    // and disk.
    receive(*segment, 30'000 - BLOCK);
    receive(*segment, 1_MiB);
    EXPECT_EQ(segment->getDigest(), remembered ? digest : "");
    EXPECT_EQ(segment->getPiece()->getDigestWithWrCache(4 * BLOCK, disk()), digest);
    segments->completeSegment(2, *segment);
  }
}

TEST_F(PieceStorageTest, APieceCancelledWithAllItsBlocksIsFetchedAgain)
{
  receive(*segments->getSegmentWithIndex(1, 0), 1_MiB);
  segments->cancelSegment(1);
  const auto again = segments->getSegmentWithIndex(1, 0);
  // Cancelling a full piece that was never completed discards its blocks, so data that has not
  // been confirmed does not count as downloaded.
  EXPECT_EQ(again->getWrittenLength(), 0);
  EXPECT_FALSE(again->isHashCalculated());

  const auto piece = storage->getMissingPiece(1, 2);
  piece->setAllBlock();
  storage->cancelPiece(piece, 2);
  EXPECT_EQ(storage->getCompletedLength(), 0);
}

TEST_F(PieceStorageTest, StartingOverLeavesNothingInTheCache)
{
  const auto segment = segments->getSegmentWithIndex(1, 0);
  receive(*segment, 30'000);
  // The segment is still held here, so the cache has to be emptied by the storage and not by the
  // end of the segment.
  storage->markPiecesDone(0);
  EXPECT_EQ(cache.getSize(), 0U);
  EXPECT_EQ(storage->getCompletedLength(), 0);
}

TEST_F(PieceStorageTest, SegmentsOfOneFileStartInsideIt)
{
  Segments taken;
  segments->getSegment(taken, 1, 1, *context->getFileEntries()[1], 9);
  ASSERT_EQ(taken.size(), 1U);
  // Piece 1 also contains the start of the second file, but begins in the first one. Up to nine
  // segments were asked for, and piece 2 alone begins inside the file.
  EXPECT_EQ(taken[0]->getIndex(), 2U);
  EXPECT_EQ(segments->countFreePieceFrom(0), 2U);

  segments->ignoreSegmentFor(*context->getFileEntries()[0]);
  // The first file reaches into piece 1, so ignoring it rules out pieces 0 and 1. Piece 2 is
  // taken, which leaves 3.
  EXPECT_EQ(segments->getSegment(2, 1)->getIndex(), 3U);
  segments->ignoreSegmentFor(*context->getFileEntries()[2]);
  EXPECT_TRUE(segments->allSegmentsIgnored());
}

TEST_F(PieceStorageTest, OnlyAnIdleOwnerLosesAnUntouchedSegment)
{
  const auto owner = std::make_shared<PeerStat>(1);
  segments->registerPeerStat(owner);
  segments->getSegmentWithIndex(1, 2);
  owner->downloadStart();
  EXPECT_EQ(segments->getCleanSegmentIfOwnerIsIdle(2, 2), nullptr);
  owner->downloadStop();
  const auto taken = segments->getCleanSegmentIfOwnerIsIdle(2, 2);
  ASSERT_NE(taken, nullptr);
  // A single received byte is enough to keep the segment with its owner.
  receive(*taken, 1);
  EXPECT_EQ(segments->getCleanSegmentIfOwnerIsIdle(3, 2), nullptr);
  segments->cancelAllSegments();
}

TEST_F(PieceStorageTest, AnUnknownLengthIsLearnedAtTheEndAndAFailedCheckUndoesIt)
{
  context = std::make_shared<DownloadContext>(1_MiB, 0, dir / "grown");
  const auto growing = std::make_shared<UnknownLengthPieceStorage>(context);
  growing->initStorage();
  DiskAdaptor& file = *growing->getDiskAdaptor();
  file.initAndOpenFile();
  SegmentMan man(context, growing);
  SinkStreamFilter sink;

  sink.transform(&file, man.getSegment(1, 1).get(), asBytes("a first attempt"));
  EXPECT_EQ(growing->getCompletedLength(), 15);
  // While the length is unknown there is a single piece, and connection 1 holds it.
  EXPECT_EQ(man.getSegment(2, 1), nullptr);
  man.cancelSegment(1);
  const auto segment = man.getSegmentWithIndex(2, 0);
  sink.transform(&file, segment.get(), asBytes("second"));
  man.completeSegment(2, *segment);
  // The retry overwrites the first 6 of 15 bytes. Unless completion cut the file to the new
  // length, it would read "secondt attempt".
  EXPECT_EQ(onDisk(), "second");
  EXPECT_EQ(growing->getTotalLength(), 6);
  EXPECT_TRUE(growing->downloadFinished());

  growing->setBitfield(std::array<uint8_t, 1>{0});
  EXPECT_FALSE(growing->downloadFinished());
}

TEST_F(PieceStorageTest, ARetryInMemoryKeepsNothingOfALongerAttempt)
{
  context = std::make_shared<DownloadContext>(1_MiB, 0, dir / "never made");
  const auto growing = std::make_shared<UnknownLengthPieceStorage>(context);
  growing->setDiskWriterFactory(std::make_shared<AnonDiskWriterFactory<ByteArrayDiskWriter>>());
  growing->initStorage();
  DiskAdaptor& memory = *growing->getDiskAdaptor();
  memory.writeData(asBytes("a first attempt"), 0);
  SegmentMan man(context, growing);
  const auto segment = man.getSegment(1, 1);
  SinkStreamFilter().transform(&memory, segment.get(), asBytes("second"));
  man.completeSegment(1, *segment);
  // The same cut must happen when the data lives in memory, where no file is truncated.
  EXPECT_EQ(util::toString(memory), "second");
}

} // namespace
} // namespace korvo::test
