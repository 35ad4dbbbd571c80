/*
 * Tests what a download knows about itself: which file holds an offset, which files are selected,
 * whether a final checksum is still needed, and how its identifier is reserved and looked up. The
 * first two tests lay out files with describe() but need no storage, and the last works on GroupId
 * alone.
 */
#include "storage/StorageTest.h"
#include "storage/model/GroupId.h"
#include "storage/model/file_list.h"

namespace korvo::test {
namespace {

using DownloadContextTest = StorageTest;

TEST_F(DownloadContextTest, FindsAndListsItsFiles)
{
  describe(16, {0, 10, 0, 5});
  const FileEntries& files = context->getFileEntries();
  // Files 0 and 1 both start at offset 0, but an empty file holds no byte and is passed over. The
  // same goes for file 2 at offset 10; 15 is the total length and so past the end.
  EXPECT_EQ(context->findFileEntryByOffset(0), files[1]);
  EXPECT_EQ(context->findFileEntryByOffset(10), files[3]);
  EXPECT_EQ(context->findFileEntryByOffset(15), nullptr);

  SegList<int> indexes;
  indexes.add(2, 3);
  // Selects 4 to 8, of which just 4 exists. With file 2 that makes two selected files, shown as
  // the first one's name and "1more".
  indexes.add(4, 9);
  context->setFileFilter(indexes);
  std::string shown;
  writeFilePath(shown, files, true);
  EXPECT_EQ(shown, "[MEMORY]1 (1more)");
}

TEST_F(DownloadContextTest, NeedsItsChecksumUnlessEveryPieceIsVerified)
{
  const struct {
    const char* hashType;
    size_t hashes;
    const char* realtime;
    bool needed;
  } cases[] = {{"sha-1", 2, "true", false},
               {"sha-1", 1, "true", true},
               {"sha-1", 2, "false", true},
               {"unheard-of", 2, "true", true},
               {"", 0, "true", true}};
  // 17 bytes in pieces of 16 make two pieces, so a single hash leaves one unverified.
  describe(16, {17});
  context->setDigest("md5", "digest");
  for (const auto& c : cases) {
    context->setPieceHashType(c.hashType);
    context->setPieceHashes(std::vector<std::string>(c.hashes, "hash"));
    option = makeOption({{"realtime-chunk-checksum", c.realtime}});
    EXPECT_EQ(context->isChecksumVerificationNeeded(*option), c.needed) << &c - cases;
  }
}

TEST(GroupId, IsTakenWhileHeldAndFoundByAnyUniquePrefix)
{
  const auto first = GroupId::import(0xab00'0000'0000'0001);
  auto second = GroupId::import(0xabc0'0000'0000'0000);
  EXPECT_EQ(GroupId::import(first->getNumericId()), nullptr);
  // Matches both held numbers, ab00... and abc0..., regardless of case. Releasing the second makes
  // the same prefix unique.
  EXPECT_EQ(GroupId::expandUnique("aB").status, GroupId::ERR_NOT_UNIQUE);
  EXPECT_EQ(GroupId::expandUnique("abd").status, GroupId::ERR_NOT_FOUND);
  EXPECT_EQ(GroupId::expandUnique(first->toHex() + "0").status, GroupId::ERR_INVALID);
  second.reset();
  EXPECT_EQ(GroupId::expandUnique("aB").status, GroupId::OK);

  EXPECT_EQ(GroupId::toNumericId("AB00000000000001"), first->getNumericId());
  // Exactly 16 hex digits other than all zeros are accepted. The last two texts have the right
  // length, but a prefix or a sign is not a digit.
  for (const char* bad : {"", "ab", "0000000000000000", "0x00000000000001", "-000000000000001"}) {
    EXPECT_EQ(GroupId::toNumericId(bad), std::nullopt) << bad;
  }
}

} // namespace
} // namespace korvo::test
