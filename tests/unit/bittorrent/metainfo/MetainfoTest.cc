/*
 * Feeds small torrents and magnet links to the parsers and compares the attributes, file entries
 * and error codes that result. The fixture loads into one context_: loadText returns the
 * attributes stored there and listing prints from the same place, so a change made through that
 * reference shows up in the listing. Documents mostly come from torrentFile, which by default
 * describes 20 bytes named "n" in pieces of 16 bytes with two hashes, and whose arguments override
 * or add keys. failureOf turns an exception into a pair that matchers can check.
 */
#include "bittorrent/metainfo/metainfo.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/metainfo/magnet.h"
#include "core/Exception.h"
#include "core/io/OutputFile.h"
#include "core/text/coding.h"
#include "core/value/ValueBase.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/model/DownloadContext.h"
#include "support/TempDir.h"
#include "support/metainfo.h"

namespace korvo::bittorrent {
namespace {

using namespace test;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Pair;

/// The code and message of what `action` throws.
std::pair<int, std::string> failureOf(const auto& action)
{
  try {
    action();
  } catch (const RecoverableException& e) {
    return {e.getErrorCode(), e.what()};
  }
  // Code 0 matches none of the expected codes, so a call that wrongly succeeds fails the test with
  // a readable message.
  return {0, "nothing was thrown"};
}

class Metainfo : public testing::Test {
protected:
  Metainfo() { option_.put(PREF_DIR, "dir"); }

  TorrentAttribute& loadText(const std::string& torrent, const std::vector<std::string>& uris = {})
  {
    // The last argument supplies a name when the torrent gives no usable one: "path/default"
    // becomes "default.file".
    loadFromMemory(torrent, context_, option_, uris, "path/default");
    return *getTorrentAttrs(context_);
  }

  std::string listing() const
  {
    // Collects the output in memory. Colour is reported as unsupported so that the text can be
    // compared without escape sequences.
    struct Text : OutputFile {
      size_t write(std::string_view data) override { return text.append(data), data.size(); }
      int flush() override { return 0; }
      bool supportsColor() const override { return false; }
      std::string text;
    } out;
    print(out, context_);
    return out.text;
  }

  Option option_;
  DownloadContext context_;
};

TEST_F(Metainfo, SingleFileTakesItsNameOnlyForWebSeedsThatAreFolders)
{
  const auto& attrs =
      loadText(torrentFile({{"name", bstr("a b")}, {"private", bint(1)}},
                           {{"url-list", blist({bstr("http://z/f"), bint(1), bstr("http://y/")})}}),
               {"http://z/f", "http://x/g"});

  EXPECT_EQ(attrs.mode, BT_FILE_MODE_SINGLE);
  EXPECT_TRUE(attrs.privateTorrent);
  EXPECT_THAT(attrs.urlList, ElementsAre("http://z/f", "http://y/"));
  EXPECT_THAT(context_.getPieceHashes(), ElementsAre(std::string(20, 'a'), std::string(20, 'b')));
  const FileEntry& file = *context_.getFirstFileEntry();
  EXPECT_EQ(file.getPath(), "dir/a b");
  EXPECT_THAT(file.getUris(), ElementsAre("http://x/g", "http://y/a%20b", "http://z/f"));
}

TEST_F(Metainfo, MultiFileLaysItsFilesOutBelowItsName)
{
  // The integer between the two files is skipped and takes up no space, so the second file starts
  // at offset 5. Byte 0xe9 alone is not valid UTF-8, which is why it turns into "%E9" in the path
  // as well as in the URI.
  const auto files = blist({bfile(5, {"x y", "z"}), bint(0), bfile(15, {"caf\xe9"})});
  EXPECT_EQ(loadText(torrentFile({{"files", files}}, {{"url-list", bstr("http://h/d")}})).mode,
            BT_FILE_MODE_MULTI);

  EXPECT_EQ(context_.getBasePath(), "dir/n");
  const auto& entries = context_.getFileEntries();
  ASSERT_EQ(entries.size(), 2U);
  EXPECT_EQ(entries[0]->getPath(), "dir/n/x y/z");
  EXPECT_EQ(entries[0]->getOriginalName(), "n/x y/z");
  EXPECT_THAT(entries[0]->getUris(), ElementsAre("http://h/d/n/x%20y/z"));
  EXPECT_EQ(entries[1]->getOffset(), 5);
  EXPECT_EQ(entries[1]->getSuffixPath(), "n/caf%E9");
  EXPECT_THAT(entries[1]->getUris(), ElementsAre("http://h/d/n/caf%E9"));
}

TEST_F(Metainfo, InfoHashIsThatOfTheCanonicalDictionary)
{
  // The keys arrive unsorted. The metadata is encoded again in byte order, where "piece length"
  // precedes "pieces" because a space sorts before "s", and the hash is taken over that form.
  const auto& attrs = loadText("d4:infod4:name1:n6:lengthi0e6:pieces0:12:piece lengthi1eee");
  EXPECT_EQ(attrs.metadata, "d6:lengthi0e4:name1:n12:piece lengthi1e6:pieces0:e");
  // From sha1sum.
  EXPECT_EQ(getInfoHashString(context_), "da14bf604a13c77ab269d49c3688225817df3427");
}

TEST_F(Metainfo, ReadsOptionalKeysLeniently)
{
  const auto node = [](const char* host, int port) { return blist({bstr(host), bint(port)}); };
  // An integer as name.utf-8 leads to the default name, whereas an integer as comment.utf-8 falls
  // back on the plain comment. The announce key gives way to announce-list, whose strings are
  // trimmed and whose tiers without a string vanish. Of the nodes, those with port 0, port 65536,
  // a blank host or no members are left out.
  const auto& attrs = loadText(torrentFile(
      {{"name.utf-8", bint(1)}, {"private", bint(2)}},
      {{"announce", bstr("http://ignored/")},
       {"announce-list",
        blist({blist({bstr(" a\n"), bint(1), bstr("b")}), blist({bint(1)}), "i1e"})},
       {"comment.utf-8", bint(1)},
       {"comment", bstr("plain")},
       {"nodes", blist({node(" h ", 1), node("h", 0), node("h", 65536), node(" ", 1), "le"})}}));

  EXPECT_EQ(attrs.name, "default.file");
  EXPECT_FALSE(attrs.privateTorrent);
  EXPECT_THAT(attrs.announceList, ElementsAre(ElementsAre("a", "b")));
  EXPECT_EQ(attrs.comment, "plain");
  EXPECT_THAT(attrs.nodes, ElementsAre(Pair("h", 1)));
}

TEST_F(Metainfo, RefusesBadDocuments)
{
  // The name is a parameter because an empty one turns the joined path of "etc" into "/etc", which
  // has to be refused like a path with "..".
  const auto withFiles = [](const std::vector<std::string>& files, const char* name = "n") {
    return torrentFile({{"files", blist(files)}, {"name", bstr(name)}});
  };
  // Code 25 stands for text that cannot be decoded, 26 for a decoded document with unacceptable
  // contents, and 1 for file sizes whose sum does not fit. Some numbers aim at arithmetic: a
  // length of 33 needs three pieces of 16 but has two hashes, a piece length of 2^32 + 16 would
  // look like 16 if cut to 32 bits, and 7 + INT64_MAX would overflow.
  const struct {
    std::string torrent;
    int code;
    std::string message;
  } cases[] = {
      {"d4:info", 25, "Bencode decoding failed"},
      {"le", 26, "torrent file does not contain a root dictionary."},
      {"d4:infoi1ee", 26, "Missing info in torrent metainfo."},
      {torrentFile({{"pieces", ""}}), 26, "Missing pieces in"},
      {torrentFile({{"length", bstr("20")}}), 26, "Missing length in"},
      {torrentFile({{"length", bint(-1)}}), 26, "length does not allow negative integer -1"},
      {torrentFile({{"piece length", bint(0)}}), 26, "piece length"},
      {torrentFile({{"piece length", bint((1LL << 32) + 16)}}), 26, "piece length"},
      {torrentFile({{"length", bint(33)}}), 26, "Too few/many piece hash."},
      {torrentFile({{"length", bint(INT64_MAX)}}), 26, "Too few/many piece hash."},
      {torrentFile({{"name", bstr("..")}}), 26, "directory traversal directive in .."},
      {withFiles({bfile(20, {"..", "x"})}), 26, "directory traversal directive in n/../x"},
      {withFiles({bfile(20, {"a/../../x"})}), 26, "directory traversal"},
      {withFiles({bfile(20, {"etc"})}, ""), 26, "directory traversal directive in /etc"},
      {withFiles({bfile(20, {})}), 26, "Path is empty."},
      {withFiles({"d6:lengthi20e4:pathli1eee"}), 26, "Path element is not string."},
      {withFiles({}), 26, "no file"},
      {withFiles({bfile(7, {"a"}), bfile(INT64_MAX, {"b"})}), 1, "Too large file size. size=7"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(failureOf([&] { loadText(c.torrent); }), Pair(c.code, HasSubstr(c.message)))
        << c.torrent;
  }
}

TEST_F(Metainfo, RefusesASmallDocumentThatWouldExpandToGigabytes)
{
  // Each pairing is small as a document but large as a product: 5000 paths that each repeat a 1
  // MiB name come to about 5 GB, and 5000 files with 5000 seeds make 25 million URIs.
  const auto manyFiles = blist(std::vector(5000, bfile(0, {"f"})));
  const auto longName = bstr(std::string(1_MiB, 'n'));
  std::vector<std::string> seeds;
  for (int i = 0; i < 5000; ++i) {
    // The hosts differ so that the seeds do not collapse as duplicates, and the slash makes each
    // one a folder that needs the file's path appended.
    seeds.push_back(bstr("http://host" + std::to_string(i) + '/'));
  }
  for (const auto& torrent : {torrentFile({{"files", manyFiles}, {"name", longName}}),
                              torrentFile({{"files", manyFiles}}, {{"url-list", blist(seeds)}}),
                              torrentFile({{"name", longName}}, {{"url-list", blist(seeds)}})}) {
    EXPECT_THAT(failureOf([&] { loadText(torrent); }), Pair(26, HasSubstr("too much memory")));
  }
}

TEST_F(Metainfo, LoadsAFileUnlessItIsTooLarge)
{
  const TempDir dir;
  const std::string path = dir.write("t.torrent", torrentFile({{"name", ""}}));
  load(path, context_, option_);
  EXPECT_EQ(getTorrentAttrs(context_)->name, "t.torrent.file");

  // truncate can also lengthen a file, so this exceeds the limit by one byte without writing that
  // much data.
  ASSERT_EQ(truncate(path.c_str(), MAX_METAINFO_SIZE + 1), 0);
  EXPECT_EQ(failureOf([&] { load(path, context_, option_); }).first, 25);
  EXPECT_EQ(failureOf([&] { load(dir / "missing", context_, option_); }).first, 26);
}

TEST_F(Metainfo, ListsWhatTheTorrentSays)
{
  // The reference is not const because the test edits the stored attributes between loading and
  // listing.
  TorrentAttribute& attrs =
      loadText(torrentFile({}, {{"announce-list", blist({blist({bstr("a"), bstr("b")})})},
                                {"comment", bstr("c")},
                                {"created by", bstr("me")},
                                {"creation date", bint(784111777)},
                                {"nodes", blist({blist({bstr("h"), bint(1)})})},
                                {"url-list", bstr("http://w/")}}));
  // A fixed hash keeps the expected text independent of the encoded info dictionary. It is printed
  // in lower case on its own line and in upper case in the magnet link.
  attrs.infoHash = std::string(20, '\xab');

  EXPECT_THAT(listing(), testing::StartsWith(R"(*** BitTorrent File Information ***
Comment: c
Creation Date: Sun, 06 Nov 1994 08:49:37 GMT
Created By: me
Mode: single
Announce:
 a b
Info Hash: abababababababababababababababababababab
Piece Length: 16B
The Number of Pieces: 2
Total Length: 20B (20)
URL List:
 http://w/
Nodes:
 h:1
Name: n
Magnet URI: magnet:?xt=urn:btih:ABABABABABABABABABABABABABABABABABABABAB&dn=n&tr=a&tr=b
Files:
)"));

  // A date too far off to be formatted is left out, and the rest is still listed.
  attrs.creationDate = INT64_MAX;
  EXPECT_THAT(listing(), testing::Not(HasSubstr("Creation Date")));
}

TEST(TrackerOptions, ExcludeFirstAndAddAfterwards)
{
  const auto adjusted = [](const char* excluded, const char* added) {
    Option option;
    option.put(PREF_BT_EXCLUDE_TRACKER, excluded);
    option.put(PREF_BT_TRACKER, added);
    TorrentAttribute attrs;
    attrs.announceList = {{"a"}, {"b", "a", "c"}};
    adjustAnnounceUri(attrs, option);
    return attrs.announceList;
  };
  // Excluding "a" empties the first tier, which disappears, and leaves "b" and "c" in the second,
  // since "b/" is not equal to "b". The added "a" survives because additions come after
  // exclusions.
  EXPECT_THAT(adjusted("a, b/", "a"), ElementsAre(ElementsAre("b", "c"), ElementsAre("a")));
  // The asterisk removes every existing tracker. Blank entries between commas are ignored, and
  // each added tracker gets a tier of its own.
  EXPECT_THAT(adjusted("x,*", "d, e,, "), ElementsAre(ElementsAre("d"), ElementsAre("e")));
}

TEST(Magnet, TakesTheFirstUsableTopicInEitherEncoding)
{
  const std::string hex = "000102030405060708090a0b0c0d0e0f10111213";
  // The first two links spell the same 20 bytes as 40 hex digits and as 32 base32 characters. The
  // third hides them behind a foreign topic, a hash one digit too long and an empty parameter,
  // then adds spaces and an escaped colon; the later hash of F's must not win.
  const std::string links[] = {
      "magnet:?xt=urn:btih:" + hex,
      "magnet:?xt=urn:btih:aaaqeayeaudaocajbifqydiob4ibceqt",
      "magnet:?xt=urn:sha1:x&xt=urn:btih:" + hex + "0&& xt = urn%3Abtih:" + hex +
          "&xt=urn:btih:" + std::string(40, 'F'),
  };
  for (const auto& link : links) {
    const auto attrs = parseMagnet(link);
    EXPECT_EQ(util::toHex(attrs->infoHash), hex) << link;
    EXPECT_EQ(attrs->name, "[METADATA]" + hex);
  }

  // The first dn counts, its "%20" is decoded and its plus sign stays a plus sign.
  const auto attrs = parseMagnet(links[0] + "&dn=a%20b+c&dn=other&tr=udp%3A%2F%2Fh&tr=t");
  EXPECT_EQ(attrs->name, "[METADATA]a b+c");
  // The metadata keeps its unsorted keys, z before a: it is inserted byte for byte, as encoding it
  // again would change the info hash.
  EXPECT_EQ(metadata2Torrent("d1:zi1e1:ai1ee", *attrs),
            "d13:announce-listll7:udp://hel1:tee4:infod1:zi1e1:ai1eee");
  EXPECT_EQ(metadata2Torrent("de", TorrentAttribute()), "d4:infodee");
}

TEST(Magnet, SaysWhatIsWrongWithALink)
{
  const std::pair<std::string, const char*> cases[] = {
      {"MAGNET:?xt=", "Bad BitTorrent Magnet URI."},
      {"magnet:?", "Missing xt parameter in Magnet URI."},
      {"magnet:?xt=urn:btih:" + std::string(40, 'g'),
       "Bad BitTorrent Magnet URI. No valid BitTorrent Info Hash found."},
  };
  for (const auto& c : cases) {
    // The message is compared whole here, so the first case is not satisfied by the longer text of
    // the third, which begins with the same words.
    EXPECT_THAT(failureOf([&] { return parseMagnet(c.first); }), Pair(27, c.second));
  }
}

} // namespace
} // namespace korvo::bittorrent
