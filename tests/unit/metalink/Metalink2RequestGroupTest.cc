/*
 * Tests how a Metalink document becomes downloads. A test sets options, passes a document as text
 * to generate(), which parses it from memory and replaces the groups of the call before, and then
 * reads the groups back, mostly through layout() and urisOf(). Options have to be set before
 * generate() to have an effect on it. Where a test is about what follows a fetched torrent or
 * document, receiveContent() plays the network's part by filling the storage of the first group.
 */
#include "metalink/Metalink2RequestGroup.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "bittorrent/metainfo/TorrentAttribute.h"
#include "core/Exception.h"
#include "engine/group/MetadataInfo.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/RequestGroupMan.h"
#include "metalink/MetalinkPostDownloadHandler.h"
#include "metalink/documents.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/disk/ByteArrayDiskWriter.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/PieceStorage.h"
#include "support/metainfo.h"
#include "support/options.h"

namespace korvo {
namespace {

using namespace test;
using testing::ElementsAre;

class MetalinkDownloads : public testing::Test {
protected:
  MetalinkDownloads() { option_->put(PREF_DIR, "dir"); }

  void generate(const std::string& document)
  {
    ByteArrayDiskWriter stream;
    stream.setString(document);
    // Some tests generate several times in a row. Groups left from the document before would shift
    // the indexes that the assertions use.
    groups_.clear();
    Metalink2RequestGroup::generate(groups_, stream, *option_);
  }

  /// For each download: "T" for that of a torrent file, else "path@offset" of its requested files.
  std::vector<std::string> layout() const
  {
    std::vector<std::string> downloads;
    for (const auto& group : groups_) {
      std::string files;
      for (const auto& file : group->getDownloadContext()->getFileEntries()) {
        if (file->isRequested()) {
          files += (files.empty() ? "" : " ") + file->getPath() + '@' +
                   std::to_string(file->getOffset());
        }
      }
      // An in-memory download shows as "T" whatever its file entries are, because its content is
      // fetched only to be read by another download. Files that are not requested still take up
      // offsets, so a gap between two listed offsets reveals them.
      downloads.push_back(group->isInMemoryDownload() ? "T" : files);
    }
    return downloads;
  }

  // at() throws on a missing group or file, so a wrong count ends in a failed test and not in a
  // read past the end.
  std::vector<std::string> urisOf(size_t group, size_t file = 0) const
  {
    return groups_.at(group)->getDownloadContext()->getFileEntries().at(file)->getUris();
  }

  /// Lets the first download end with this content.
  void receiveContent(const std::string& content)
  {
    RequestGroup& group = *groups_.front();
    // The length comes first so that the storage created below is made for exactly this content.
    // Marking all pieces done at the end makes the group count as complete although no command has
    // run.
    group.getDownloadContext()->getFirstFileEntry()->setLength(std::ssize(content));
    group.preDownloadProcessing();
    group.initPieceStorage();
    group.getPieceStorage()->getDiskAdaptor()->writeData(asBytes(content), 0);
    group.getPieceStorage()->markAllPiecesDone();
  }

  // Makes a file that a torrent contains as well. Members with the same `torrent` value share one
  // metaurl address and so belong to one torrent. An empty `size` leaves the size element out,
  // which makes the size unknown, and `more` takes further elements such as a mirror.
  static std::string member(const std::string& name, const std::string& size,
                            const std::string& torrent = "1", const std::string& more = "")
  {
    return fileElement((size.empty() ? "" : "<size>" + size + "</size>") + more +
                           "<metaurl mediatype='torrent' name='n/" + name + "'>http://t/" +
                           torrent + "</metaurl>",
                       name);
  }

  std::shared_ptr<Option> option_ = makeOption();
  std::vector<std::shared_ptr<RequestGroup>> groups_;
};

// Without preferences the order is that of the priorities, 1 to 4, and the unsupported scheme is
// dropped even though it has priority 1. With them, the address that matches both location and
// protocol moves from last to first, those with one match follow, and the one without a match
// comes last.
TEST_F(MetalinkDownloads, PreferencesOutrankTheDocumentsPriorities)
{
  const std::string document = metalink4(fileElement(R"(
    <url priority="4" location="fi">https://both/</url><url priority="3">https://protocol/</url>
    <url priority="2" location="de">ftp://location/</url><url priority="1">http://none/</url>
    <url priority="1">gopher://unsupported/</url>)"));
  generate(document);
  EXPECT_THAT(urisOf(0),
              ElementsAre("http://none/", "ftp://location/", "https://protocol/", "https://both/"));

  // Blanks, upper case and the empty item after the last comma must not matter: " FI " has to
  // match the document's "fi".
  option_->put(PREF_METALINK_LOCATION, " FI , de,");
  option_->put(PREF_METALINK_PREFERRED_PROTOCOL, "https");
  generate(document);
  EXPECT_THAT(urisOf(0),
              ElementsAre("https://both/", "ftp://location/", "https://protocol/", "http://none/"));
}

TEST_F(MetalinkDownloads, AnExtremePreferenceDoesNotWrapAround)
{
  // A version 3 preference counts the other way round than a priority: 100 becomes 1, as 101 -
  // 100. Treated likewise, 2147483647 ends close to the smallest 32-bit integer, and a further
  // bonus for the preferred protocol must not wrap it round to a large number, which would put
  // this address last.
  option_->put(PREF_METALINK_PREFERRED_PROTOCOL, "http");
  generate(metalink3(fileElement(R"(<resources><url type="ftp" preference="1">ftp://b/</url>
    <url type="http" preference="2147483647">http://a/</url></resources>)")));
  EXPECT_THAT(urisOf(0), ElementsAre("http://a/", "ftp://b/"));
}

// File x has no os element and is filtered out, so a, b and c are numbered 1 to 3. "3-9,1" then
// selects c and a, which keep the order of the document, and the part of the range beyond 3 is
// ignored. Had x been counted, the selection would have been x, b and c.
TEST_F(MetalinkDownloads, SelectionCountsTheFilesThatPassedTheFilters)
{
  option_->put(PREF_METALINK_OS, "L");
  option_->put(PREF_SELECT_FILE, "3-9,1");
  const std::string os = "<os>L</os>";
  generate(metalink4(fileElement("", "x") + fileElement(os, "a") + fileElement(os, "b") +
                     fileElement(os, "c")));
  EXPECT_THAT(layout(), ElementsAre("dir/a@0", "dir/c@0"));
}

TEST_F(MetalinkDownloads, TheDocumentCanOnlyLowerTheNumberOfConnections)
{
  option_->put(PREF_SPLIT, "5");
  // Only the first element names std::pair, which settles the type of the list for the others. A
  // limit of 2 lowers the split of 5, 8 does not raise it, and 0 counts as no limit.
  for (const auto& [limit, expected] : {std::pair("2", 2), {"8", 5}, {"0", 5}}) {
    generate(metalink3(fileElement(std::string("<resources maxconnections='") + limit + "'/>")));
    EXPECT_EQ(groups_.at(0)->getNumConcurrentCommand(), expected) << limit;
  }
}

// Offsets within a shared download need the sizes of the files before: a has 5 bytes and b has 7,
// so b starts at 5 and c at 12. The size of u is unknown, so it gets a download and a torrent
// fetch of its own although it names the same torrent. The shared download stands where its first
// member stood, ahead of the plain file.
TEST_F(MetalinkDownloads, FilesOfKnownSizeInOneTorrentShareADownload)
{
  const std::string mirror = "<url>http://m/</url>";
  generate(metalink4(member("u", "") + member("a", "5", "1", mirror) + fileElement("", "plain") +
                     member("o", "1", "2", mirror) + member("b", "7") + member("c", "1")));

  EXPECT_THAT(layout(), ElementsAre("T", "dir/u@0", "T", "dir/a@0 dir/b@5 dir/c@12", "dir/plain@0",
                                    "T", "dir/o@0"));
  EXPECT_EQ(groups_[2]->getBelongsTo(), groups_[3]->getGID());
  // The torrent is the only source of b and c, so the option stays "0" for torrent 1. The one file
  // of torrent 2 has a mirror to fall back on, and there it is "30".
  EXPECT_EQ(groups_[2]->getOption()->get(PREF_BT_STOP_TIMEOUT), "0") << "b has no mirror";
  EXPECT_EQ(groups_[5]->getOption()->get(PREF_BT_STOP_TIMEOUT), "30");

  // The first size is the largest 64-bit signed value, so adding 1 for the second file would
  // overflow the total length.
  EXPECT_THROW(generate(metalink4(member("a", "9223372036854775807") + member("b", "1"))),
               DownloadFailureException);
}

TEST_F(MetalinkDownloads, AMetaurlIsNeverALocalPath)
{
  // The text has no scheme. It must not be opened as a file on disk, so the metaurl is dropped and
  // f remains a plain download that waits for nothing.
  generate(metalink4(fileElement("<metaurl mediatype='torrent'>/etc/passwd</metaurl>")));
  EXPECT_THAT(layout(), ElementsAre("dir/f@0"));
  EXPECT_EQ(groups_[0]->getDependency(), nullptr);
}

TEST_F(MetalinkDownloads, AFetchedTorrentTakesOverTheNamedFiles)
{
  generate(metalink4(member("a", "9", "1", "<url>http://m/a</url>") + member("z", "5")));
  // The torrent lists its files in another order than the document and has one more, m, that the
  // document does not name.
  receiveContent(
      torrentFile({{"files", blist({bfile(5, {"z"}), bfile(6, {"m"}), bfile(9, {"a"})})}}));

  // A command that still runs keeps the torrent's download unfinished even with all pieces done,
  // so the follower has to wait until the count is back at zero.
  groups_[0]->increaseNumCommand();
  EXPECT_FALSE(groups_[1]->isDependencyResolved());
  groups_[0]->decreaseNumCommand();
  EXPECT_TRUE(groups_[1]->isDependencyResolved());

  EXPECT_TRUE(groups_[1]->p2pInvolved());
  // The order and offsets are now those of the torrent: z takes 0 to 4, m takes 5 to 10 and is not
  // requested, and a starts at 5 + 6 = 11. As m still has a file entry, a is at index 2, and it
  // keeps the mirror from the document.
  EXPECT_THAT(layout(), ElementsAre("T", "dir/z@0 dir/a@11"));
  EXPECT_THAT(urisOf(1, 2), ElementsAre("http://m/a"));
}

TEST_F(MetalinkDownloads, GoesWithoutATorrentThatIsOfNoUse)
{
  // This file is as long as the wanted one, so only its name shows that the torrent does not fit.
  const std::string otherFiles = torrentFile({{"files", blist({bfile(20, {"other"})})}});
  for (const std::string& torrent : {std::string(), std::string("<html>"), otherFiles}) {
    generate(metalink4(member("a", "20", "1", "<url>http://m/a</url>")));
    // The empty string stands for a torrent that never arrived: nothing is stored, yet the
    // follower must not wait for ever and goes on with its mirror.
    if (!torrent.empty()) {
      receiveContent(torrent);
    }
    EXPECT_TRUE(groups_[1]->isDependencyResolved());
    EXPECT_FALSE(groups_[1]->p2pInvolved());
    EXPECT_THAT(urisOf(1), ElementsAre("http://m/a"));
  }
}

TEST_F(MetalinkDownloads, FollowersArePausedOnlyInASessionThatKeepsRunning)
{
  option_->put(PREF_PAUSE_METADATA, "true");
  for (const bool keepRunning : {false, true}) {
    RequestGroupMan queue({}, 1, *option_);
    queue.setKeepRunning(keepRunning);
    generate(metalink4(member("a", "1")));
    receiveContent(metalink4(fileElement("<url>mirror/f</url>")));
    // Shares ownership of the finished download, which has to outlive the clear() below because
    // the handler still reads from it.
    const auto finished = groups_.front();
    finished->setRequestGroupMan(&queue);

    groups_.clear();
    MetalinkPostDownloadHandler().getNextRequestGroups(groups_, *finished);
    // The relative address is resolved against the URI from which the finished download came, and
    // the new group records that same URI as its origin.
    EXPECT_THAT(urisOf(0), ElementsAre("http://t/mirror/f"));
    EXPECT_THAT(finished->getFollowedBy(), ElementsAre(groups_[0]->getGID()));
    EXPECT_EQ(groups_[0]->getMetadataInfo()->getUri(), "http://t/1");
    EXPECT_EQ(groups_[0]->isPauseRequested(), keepRunning);
  }
}

} // namespace
} // namespace korvo
