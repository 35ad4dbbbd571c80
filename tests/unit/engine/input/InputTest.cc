/*
 * Turns arguments, input files and saved sessions into download groups and checks the way back to
 * a session file as well. Groups come from create, which takes an argument list, or from
 * readInput, which takes a file of entries; the tests then look at their URIs, paths and options.
 * For the way back, groups or results go into the queue shared through the fixture, and
 * saveSession returns the text that SessionSerializer wrote from it. The queue must therefore be
 * filled before saveSession is called.
 */
#include <gmock/gmock.h>
#include <sys/stat.h>

#include "core/Exception.h"
#include "core/text/coding.h"
#include "engine/group/DownloadResult.h"
#include "engine/group/MetadataInfo.h"
#include "engine/group/QueueTest.h"
#include "engine/input/SessionSerializer.h"
#include "storage/uri/InorderURISelector.h"
#include "support/metainfo.h"

namespace korvo::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::ThrowsMessage;
using Uris = std::vector<std::string>;

constexpr const char* MAGNET = "magnet:?xt=urn:btih:0123456789012345678901234567890123456789";

class InputTest : public QueueTest {
protected:
  static Uris urisOf(const Group& group)
  {
    return group->getDownloadContext()->getFirstFileEntry()->getUris();
  }

  // Takes values by copy, because the path is appended to them as one more option before the
  // groups are built.
  RequestGroupMan::Groups readInput(const std::string& path, KeyVals values = {})
  {
    values.emplace_back("input-file", path);
    RequestGroupMan::Groups groups;
    createRequestGroupForUriList(groups, optionWith(values));
    return groups;
  }

  std::string saveSession()
  {
    // A fatal ASSERT cannot be used here, since it returns without a value and this method returns
    // a string.
    EXPECT_TRUE(SessionSerializer(queue).save(dir / "session"));
    return readFile(dir / "session");
  }
};

TEST_F(InputTest, MirrorsAreRepeatedForTheConnectionsTheyMayGet)
{
  const std::string a = "http://a/", b = "ftp://b/", c = "http://c/";
  // The list grows to the smaller of split and mirrors times perServer, but never loses a mirror.
  // Three mirrors at 2 each could give 6, and split cuts that to 5: a, b, c, a, b. One mirror at 3
  // gives 3, although split allows 5. A split of 2 still keeps all three mirrors.
  const struct {
    Uris mirrors;
    const char *split, *perServer;
    Uris expected;
  } cases[] = {
      {{a, b, c}, "2", "4", {a, b, c}},
      {{a, b, c}, "5", "1", {a, b, c}},
      {{a, b, c}, "5", "2", {a, b, c, a, b}},
      {{a}, "5", "3", {a, a, a}},
  };
  for (const auto& row : cases) {
    const auto groups =
        create(row.mirrors, {{"split", row.split}, {"max-connection-per-server", row.perServer}});
    ASSERT_EQ(groups.size(), 1);
    EXPECT_EQ(urisOf(groups[0]), row.expected);
  }
}

TEST_F(InputTest, MirrorsComeFirstUnlessEachArgumentIsItsOwnDownload)
{
  // The plain URI stands between the torrent and the magnet link, so its move to the front of the
  // result can be seen. The braces expand to two mirrors of a single download.
  const Uris arguments = {dir.write("t", torrentFile()), "http://h/{1,2}", MAGNET};
  KeyVals values = {{"out", "o"}, {"parameterized-uri", "true"}};
  auto groups = create(arguments, values);
  ASSERT_EQ(groups.size(), 3);
  EXPECT_THAT(urisOf(groups[0]), ElementsAre("http://h/1", "http://h/2"));
  EXPECT_EQ(groups[0]->getFirstFilePath(), dir / "o");
  EXPECT_TRUE(groups[1]->hasTorrentMetadata());
  EXPECT_TRUE(groups[2]->p2pInvolved() && groups[2]->isInMemoryDownload());

  // Now the order of the arguments is kept and each expanded URI becomes a group: torrent, h/1,
  // h/2, magnet. The out name no longer applies, since several downloads would share it.
  values.emplace_back("force-sequential", "true");
  groups = create(arguments, values);
  ASSERT_EQ(groups.size(), 4);
  EXPECT_THAT(urisOf(groups[2]), ElementsAre("http://h/2"));
  EXPECT_EQ(groups[2]->getFirstFilePath(), "");
}

TEST_F(InputTest, UnusableArgumentsAreNamedWithoutTheirPassword)
{
  // The host is empty and the port is not a number, so the URI cannot be used. The message must
  // still mask the password.
  EXPECT_THAT([&] { create({"http://me:secret@:x/"}); },
              ThrowsMessage<DlAbortEx>(HasSubstr("unsupported protocol: http://me:********@")));
  // The dictionary opens and names a key, but its value and its end are absent.
  EXPECT_THAT([&] { create({dir.write("t", "d4:junk")}); },
              ThrowsMessage<DlAbortEx>("Bencode decoding failed"));
  EXPECT_THAT(
      [&] {
        create({"http://h/"}, {{"gid", "12"}});
      },
      ThrowsMessage<DlAbortEx>("12 is invalid for GID."));
  EXPECT_THAT(
      [&] {
        // The web URI and the magnet link make two groups from the same options, so the second one
        // asks for a GID already taken.
        create({"http://h/", MAGNET}, {{"gid", "00000000000000aa"}});
      },
      ThrowsMessage<DlAbortEx>("GID 00000000000000aa is not unique."));
}

TEST_F(InputTest, SavedMetadataStandsInForAMagnetLinkOnlyIfItsHashMatches)
{
  const std::string torrent = dir.write("t", torrentFile());
  const std::string hash = util::toHex(create({torrent})[0]->createDownloadResult()->infoHash);
  // The same torrent is stored under two names, its real info hash and forty ones. In the second
  // round the file name fits the link but the content does not, so the group must stay without
  // metadata.
  for (const std::string& wanted : {hash, std::string(40, '1')}) {
    dir.write(wanted + ".torrent", torrentFile());
    const std::string magnet = "magnet:?xt=urn:btih:" + wanted;
    const Group group = create({magnet}, {{"bt-load-saved-metadata", "true"}}).at(0);
    EXPECT_EQ(group->hasTorrentMetadata(), wanted == hash);
    // The magnet link remains the recorded source even when the metadata came from disk.
    EXPECT_EQ(group->getMetadataInfo()->getUri(), magnet);
  }
}

TEST_F(InputTest, AnEntrysOptionsApplyToItAlone)
{
  // Lines that start with a space or tab are options of the entry above them, and comments or
  // blank lines in between do not end that entry. Blanks around URIs, names and values are
  // dropped. The line without a URI yields no group, and the last entry needs no line end.
  const auto groups = readInput(dir.write("input", "# comment\n\n"
                                                   "http://a/ \t http://b/\t\r\n"
                                                   " out=first\n"
                                                   "# between\n\n\r\n"
                                                   "\tsplit = 1\n"
                                                   " rpc-secret=not for entries\n"
                                                   "no uri\n"
                                                   "http://c/"),
                                {{"out", "of the session"}});
  ASSERT_EQ(groups.size(), 2);
  EXPECT_THAT(urisOf(groups[0]), ElementsAre("http://a/", "http://b/"));
  EXPECT_EQ(groups[0]->getFirstFilePath(), dir / "first");
  EXPECT_EQ(groups[0]->getNumConcurrentCommand(), 1);
  EXPECT_FALSE(groups[0]->getOption()->defined(PREF_RPC_SECRET));
  // Neither the out value of the session nor that of the first entry reaches the second one. The
  // same holds for split, which is back at 5.
  EXPECT_EQ(groups[1]->getFirstFilePath(), "");
  EXPECT_EQ(groups[1]->getNumConcurrentCommand(), 5);
}

TEST_F(InputTest, ADamagedInputFileIsAnErrorAndNotAShortList)
{
  enqueue("file");
  ASSERT_TRUE(SessionSerializer(queue).save(dir / "whole.gz"));
  std::string damaged = readFile(dir / "whole.gz");
  // A gzip file ends with a 4-byte checksum and a 4-byte length, so this flips a bit in the
  // checksum. The compressed data stays intact, and the damage shows only once everything has been
  // read.
  damaged[damaged.size() - 6] ^= 1;
  EXPECT_THAT([&] { readInput(dir.write("damaged.gz", damaged)); },
              ThrowsMessage<DlAbortEx>("UriListParser:I/O error."));
  EXPECT_THROW(readInput(dir.path()), DlAbortEx);

  // A socket exists, and not even root can open it.
  const std::string unreadable = dir / "unreadable";
  ASSERT_EQ(mknod(unreadable.c_str(), S_IFSOCK, 0), 0);
  EXPECT_THAT([&] { readInput(unreadable); },
              ThrowsMessage<DlAbortEx>(HasSubstr("Failed to open the file")));
}

TEST_F(InputTest, TheSessionFileHoldsUrisGidPauseAndOwnOptions)
{
  // The directory would otherwise count as an option of the group and add a line to the expected
  // text.
  option->removeLocal(PREF_DIR);
  const Group group = create({"http://a/", "http://b/"}, {{"gid", "00000000000000aa"},
                                                          {"max-connection-per-server", "2"},
                                                          {"header", "A: 1"},
                                                          {"header", "B: 2"},
                                                          {"quiet", "true"}})[0];
  InorderURISelector selector;
  // Two mirrors with two connections each give the list a, b, a, b. Three requests use up all but
  // the last b, so the saved line starts with b and then names a, without repeats.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(group->getDownloadContext()->getFirstFileEntry()->getRequest(selector, false, {}));
  }
  group->setPauseRequested(true);
  queue.addReservedGroup(group);
  // The repeated header option keeps both values on separate lines, while quiet is left out
  // because it does not belong to a single download.
  EXPECT_EQ(saveSession(), "http://b/\thttp://a/\t\n"
                           " gid=00000000000000aa\n"
                           " pause=true\n"
                           " max-connection-per-server=2\n"
                           " header=A: 1\n"
                           " header=B: 2\n");
}

TEST_F(InputTest, OnlyWhatIsWorthResumingIsSaved)
{
  // A finished or removed download is dropped unless force-save asks for it. Errors are kept,
  // except a missing resource when save-not-found is off.
  const struct {
    error_code::Value code;
    KeyVals values;
    bool saved;
  } cases[] = {
      {error_code::FINISHED, {}, false},
      {error_code::REMOVED, {}, false},
      {error_code::FINISHED, {{"force-save", "true"}}, true},
      {error_code::RESOURCE_NOT_FOUND, {{"save-not-found", "false"}}, false},
      {error_code::IN_PROGRESS, {}, true},
      {error_code::TIME_OUT, {}, true},
  };
  for (const auto& c : cases) {
    const auto result = create({"http://h/"}, c.values)[0]->createDownloadResult();
    result->result = c.code;
    queue.addDownloadResult(result);
    // Results pile up in the queue from row to row and share one URI, so the GID is what tells
    // this row's entry from earlier ones.
    EXPECT_EQ(saveSession().find(result->gid->toHex()) != std::string::npos, c.saved) << c.code;
  }
}

TEST_F(InputTest, DownloadsOfOneMetadataSourceShareAnEntryThatItsUriCannotBreakOutOf)
{
  option->removeLocal(PREF_DIR);
  // Written as it is, the tab would separate a second URI and the line break would start an option
  // line that sets dir. Percent-encoding the control characters keeps the whole source in one URI.
  const auto source = std::make_shared<MetadataInfo>(
      GroupId::import(0xbb), std::string(MAGNET) + "&dn=\thttp://evil/\r\n dir=/etc");
  for (const auto& group :
       create({"http://a/", "http://b/", "http://c/"}, {{"force-sequential", "true"}})) {
    group->setMetadataInfo(source);
    queue.addReservedGroup(group);
  }
  // Three groups yield one entry, which carries the GID of the shared source and not that of any
  // group.
  EXPECT_EQ(saveSession(), std::string(MAGNET) + "&dn=%09http://evil/%0D%0A dir=/etc\n"
                                                 " gid=00000000000000bb\n");
}

TEST_F(InputTest, ASourcePathIsNotSavedAsACommentOrAnOption)
{
  option->removeLocal(PREF_DIR);
  kv_gid_t gid = 0;
  // In an input file a leading # starts a comment and a leading space starts an option. The ./
  // prefix in the saved text names the same file but avoids both readings.
  for (const char* path : {"#1.torrent", " 2.torrent"}) {
    const Group group = create({"http://a/"}).at(0);
    group->setMetadataInfo(std::make_shared<MetadataInfo>(GroupId::import(++gid), path));
    queue.addReservedGroup(group);
  }
  EXPECT_EQ(saveSession(), "./#1.torrent\n gid=0000000000000001\n"
                           "./ 2.torrent\n gid=0000000000000002\n");
}

} // namespace
} // namespace korvo::test
