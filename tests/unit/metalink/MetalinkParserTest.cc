/*
 * Checks what the parser makes of Metalink documents in the version 3 and version 4 namespaces.
 * Each document is built as text and goes through parseText(); onlyEntry() and pieceDigits()
 * reduce the result to what a test compares, and refusalOf() returns the message of a refused
 * document. The versions are held to different rules: malformed parts of a version 3 document are
 * left out and the rest is kept, while one violation in version 4 refuses the whole document.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/Exception.h"
#include "core/crypto/Checksum.h"
#include "core/crypto/ChunkChecksum.h"
#include "core/text/coding.h"
#include "metalink/documents.h"
#include "metalink/metalink_helper.h"
#include "storage/disk/ByteArrayDiskWriter.h"
#include "storage/model/Signature.h"

namespace korvo {
namespace {

using namespace test;
using testing::ElementsAre;
using testing::FieldsAre;
using testing::IsEmpty;
using Resource = MetalinkResource;

Metalinker parseText(const std::string& document, const std::string& baseUri = {})
{
  ByteArrayDiskWriter stream;
  stream.setString(document);
  return metalink::parseBinaryStream(stream, baseUri);
}

// Three empty filters match every file. at() throws if there is none, so the failed expectation
// before it does not lead to a read from an empty list.
MetalinkEntry onlyEntry(const std::string& document, const std::string& baseUri = {})
{
  auto entries = parseText(document, baseUri).queryEntry("", "", "");
  EXPECT_EQ(entries.size(), 1U) << document;
  return std::move(entries.at(0));
}

// A document that is wrongly accepted yields "accepted", which then shows up as a mismatch in the
// comparison of the caller.
std::string refusalOf(const std::string& document)
{
  try {
    (void)parseText(document);
  } catch (const DlAbortEx& e) {
    EXPECT_EQ(e.getErrorCode(), error_code::METALINK_PARSE_ERROR);
    return e.what();
  }
  return "accepted";
}

/// The first digit of each piece hash.
std::string pieceDigits(const std::string& document)
{
  std::string digits;
  // The entry is declared in the condition so that it lives as long as the loop over its hashes.
  // The tests build each hash from one repeated digit, so the first digit identifies it. Without
  // piece hashes the result is empty.
  if (const auto entry = onlyEntry(document); entry.chunkChecksum) {
    for (const auto& digest : entry.chunkChecksum->getPieceHashes()) {
      digits += util::toHex(digest).front();
    }
  }
  return digits;
}

TEST(Metalink3, ReadsAFile)
{
  const auto entry = onlyEntry(metalink3(fileElement(R"(
    <size>12</size><version>1.0</version><language>en</language><language>fi</language><os>L</os>
    <x:size xmlns:x="urn:other">99</x:size><unknown><size>98</size></unknown>
    <verification><signature type="pgp"> body </signature><signature>no type</signature>
    </verification>
    <resources maxconnections="2">
      <url type="ftp" location="FI" preference="100">ftp://a/f</url>
      <url type="http" preference="-1">rel/f</url>
      <url type="ed2k" preference="0">ed2k://c/f</url>
      <url>http://no.type/f</url>
      <url type="bittorrent" preference="50">magnet:?xt=1</url>
    </resources>)",
                                                     "d/f")),
                               "http://base/x/doc.metalink");

  EXPECT_EQ(entry.path, "d/f");
  // The later 99 and 98 must not replace the 12: one is in a foreign namespace, the other inside
  // an unknown element.
  EXPECT_EQ(entry.length, 12);
  EXPECT_EQ(entry.version, "1.0");
  EXPECT_THAT(entry.languages, ElementsAre("en", "fi"));
  EXPECT_EQ(entry.maxConnections, 2);
  // The blanks around the body are kept, and the second signature is ignored because it has no
  // type.
  EXPECT_EQ(entry.signature->getBody(), " body ");
  // Priority is 101 minus the preference: 100 gives 1 and 0 gives 101. The negative preference is
  // invalid and gives 999999, the lowest rank. The relative address is resolved against the
  // directory of the document, and the address without a type is dropped.
  EXPECT_THAT(entry.resources,
              ElementsAre(FieldsAre("ftp://a/f", Resource::TYPE_FTP, "FI", 1),
                          FieldsAre("http://base/x/rel/f", Resource::TYPE_HTTP, "", 999999),
                          FieldsAre("ed2k://c/f", Resource::TYPE_NOT_SUPPORTED, "", 101)));
  // A version 3 resource of type bittorrent ends up among the metaurls, as version 4 would have
  // it, with priority 101 - 50 = 51.
  EXPECT_THAT(entry.metaurls, ElementsAre(FieldsAre("magnet:?xt=1", "torrent", "", 51)));
}

// The files without a name, with a path that climbs out of the directory and with an absolute path
// are dropped, each with a size and an address. The last file has neither a valid size nor an
// address, so anything left over from a dropped one would show in it. Its negative size just
// counts as unknown.
TEST(Metalink3, LeavesOutWhatIsMalformed)
{
  const std::string content =
      "<size>5</size><resources><url type='http'>http://h/</url></resources>";
  const auto entry =
      onlyEntry(metalink3("<file>" + content + "</file>" + fileElement(content, "../up") +
                          fileElement(content, "/root") + fileElement("<size>-1</size>", "good")));
  EXPECT_EQ(entry.path, "good");
  EXPECT_FALSE(entry.sizeKnown);
  EXPECT_THAT(entry.resources, IsEmpty());
}

TEST(Metalink3, KeepsPieceHashesOnlyIfEveryIndexComesOnce)
{
  // Each hash is made of the digit of its own index, so the result shows the order in which the
  // hashes were kept. An empty index gives a hash without the piece attribute.
  const auto digitsFor = [](const std::vector<std::string>& indexes) {
    std::string hashes;
    for (const auto& index : indexes) {
      hashes +=
          index.empty() ? hashElement("", 'f') : hashElement("piece='" + index + "'", index[0]);
    }
    return pieceDigits(metalink3(fileElement("<verification><pieces length='4' type='sha1'>" +
                                             hashes + "</pieces></verification>")));
  };
  // Hashes may come in any order and are sorted by index. In {"0", "0", "2"} both the number of
  // hashes and the highest index suggest three complete pieces, so only a check of each index
  // finds that 1 is missing.
  EXPECT_EQ(digitsFor({"2", "0", "1"}), "012");
  EXPECT_EQ(digitsFor({"0", "2"}), "");
  EXPECT_EQ(digitsFor({"1", "2"}), "");
  EXPECT_EQ(digitsFor({"0", "0", "2"}), "");
  EXPECT_EQ(digitsFor({"0", ""}), "");
}

TEST(Metalink4, ReadsLinksAndTakesTheirTypeFromTheScheme)
{
  const auto entry = onlyEntry(metalink4(fileElement(R"(
    <url location="de" priority="1">https://a/f</url><url>../f</url><url>magnet:?xt=1</url>
    <metaurl mediatype="torrent" name="d/f" priority="999999">f.torrent</metaurl>
    <metaurl mediatype="torrent" priority="2">magnet:?xt=2</metaurl>
    <metaurl mediatype="other">http://h/other</metaurl>)")),
                               "ftp://base/x/");

  // "../f" goes up one level from the base directory. A link without a priority gets 999999. A
  // magnet link in a url element stays among the resources with an unknown type, unlike one in a
  // metaurl element, and a metaurl with another media type than torrent is dropped.
  EXPECT_THAT(entry.resources,
              ElementsAre(FieldsAre("https://a/f", Resource::TYPE_HTTPS, "de", 1),
                          FieldsAre("ftp://base/f", Resource::TYPE_FTP, "", 999999),
                          FieldsAre("magnet:?xt=1", Resource::TYPE_UNKNOWN, "", 999999)));
  EXPECT_THAT(entry.metaurls,
              ElementsAre(FieldsAre("ftp://base/x/f.torrent", "torrent", "d/f", 999999),
                          FieldsAre("magnet:?xt=2", "torrent", "", 2)));
}

// SHA-512 would be the strongest, but 127 digits are one short of its 128, and "crc" is not a
// known type. Of the two spellings of SHA-256 the first in the document wins: 64 times the digit 2
// makes 32 bytes of 0x22.
TEST(Metalink4, KeepsTheFirstOfTheStrongestValidChecksums)
{
  const auto entry = onlyEntry(metalink4(
      fileElement(hashElement("type='md5'", '1', 32) + hashElement("type='sha256'", '2', 64) +
                  hashElement("type='sha-256'", '3', 64) + hashElement("type='sha-1'", '4') +
                  hashElement("type='sha-512'", '5', 127) + hashElement("type='crc'", '6', 8))));
  EXPECT_EQ(entry.checksum->getHashType(), "sha-256");
  EXPECT_EQ(entry.checksum->getDigest(), std::string(32, '\x22'));
}

TEST(Metalink4, KeepsTheStrongestPieceHashesThatCoverTheFile)
{
  // Builds one set of piece hashes, one hash for each character of `digits`. A character that is
  // no hex digit makes an invalid hash.
  const auto pieces = [](const std::string& type, std::string_view digits, int length = 4) {
    std::string element = "<pieces type='" + type + "' length='" + std::to_string(length) + "'>";
    for (const char digit : digits) {
      element += hashElement("", digit, type == "sha-1" ? 40 : 64);
    }
    return element + "</pieces>";
  };
  const std::string size = "<size>9</size>";
  // With 9 bytes in pieces of 4, a set needs 3 hashes; 2 or 4 do not cover the file. Without a
  // size the number cannot be checked, so 2 pass. The size may come after the hashes, so the
  // choice has to wait for the end of the file element, and a weaker set that fits beats a
  // stronger one that does not. In the last case the file has over four billion pieces, a count
  // that does not fit into 32 bits.
  const std::pair<std::string, std::string> cases[] = {
      {pieces("sha-1", "12"), "12"},
      {pieces("sha-1", "12") + size, ""},
      {size + pieces("sha-1", "1234"), ""},
      {size + pieces("sha-1", "1x3"), ""},
      {size + pieces("sha-1", "123", 0), ""},
      {pieces("sha-1", "123") + pieces("sha-256", "456") + size, "456"},
      {pieces("sha-1", "123") + pieces("sha-256", "45") + size, "123"},
      {pieces("sha-1", "123") + pieces("sha-256", ""), "123"},
      {"<size>9223372036854775807</size>" + pieces("sha-1", "1", INT32_MAX), ""},
  };
  for (const auto& [content, digits] : cases) {
    EXPECT_EQ(pieceDigits(metalink4(fileElement(content))), digits) << content;
  }
}

TEST(Metalink4, AViolationFailsTheWholeDocument)
{
  // Some values sit just past a limit: 2147483648 is one more than a signed 32-bit integer holds,
  // and 1000000 is one more than the lowest priority.
  const std::pair<std::string, std::string> cases[] = {
      {"<file name=''/>", "Missing file@name"},
      {fileElement("", "a/../../b"), "Bad file@name"},
      {fileElement("<size>-1</size><url>http://h/</url>"), "Bad size"},
      {fileElement("<hash/>"), "Missing hash@type"},
      {fileElement("<pieces type='md5'/>"), "Missing pieces@length"},
      {fileElement("<pieces length='2147483648'/>"), "Bad pieces@length"},
      {fileElement("<pieces length='1'/>"), "Missing pieces@type"},
      {fileElement("<signature/>"), "Missing signature@mediatype"},
      {fileElement("<url priority=''/>"), "Bad url@priority"},
      {fileElement("<url priority='0'/>"), "url@priority is out of range"},
      {fileElement("<metaurl name='/a'/>"), "Bad metaurl@name"},
      {fileElement("<metaurl priority='1.5'/>"), "Bad metaurl@priority"},
      {fileElement("<metaurl priority='1000000'/>"), "metaurl@priority is out of range"},
      {fileElement("<metaurl/>"), "Missing metaurl@mediatype"},
  };
  std::string all;
  std::string firstTen;
  for (int count = 0; const auto& [file, message] : cases) {
    // The valid file in front shows that a violation elsewhere leaves nothing of the document.
    EXPECT_EQ(refusalOf(metalink4(fileElement("") + file)),
              "Specification violation: " + message + ", ");
    all += file;
    // With all 14 violations in one document, the message lists the first ten in document order
    // and stops there.
    firstTen += count++ < 10 ? message + ", " : "";
  }
  EXPECT_EQ(refusalOf(metalink4(all)), "Specification violation: " + firstTen);
}

TEST(MetalinkDocument, MustBeWellFormedButNeedNotBeMetalink)
{
  // The first 60 characters end inside the start tag of the file, so the XML is cut off.
  EXPECT_EQ(refusalOf(metalink4(fileElement("")).substr(0, 60)),
            "Could not parse Metalink XML document.");
  // Without a namespace the document is well-formed XML but no Metalink: that is no error, it just
  // has no files.
  EXPECT_THAT(parseText("<metalink><file name='f'/></metalink>").queryEntry("", "", ""), IsEmpty());
}

TEST(MetalinkDocument, AQueryTakesOutWhatMatchesEveryFilter)
{
  auto document = parseText(metalink4(
      fileElement("<version>1</version><language>en</language><os>L</os><os>B</os>", "a") +
      fileElement("<version>2</version><language>en</language><os>B</os>", "b") +
      fileElement("", "c")));
  // Each query removes what it returns, so the order of the expectations below matters. The first
  // finds nothing, because no single file has both version 2 and system L, and so takes nothing
  // away. The third takes a and b, which leaves c for the last one.
  const auto query = [&](const char* version, const char* language, const char* os) {
    std::string names;
    for (const auto& entry : document.queryEntry(version, language, os)) {
      names += entry.path;
    }
    return names;
  };
  EXPECT_EQ(query("2", "en", "L"), "");
  EXPECT_EQ(query("", "fi", ""), "");
  EXPECT_EQ(query("", "en", "B"), "ab");
  EXPECT_EQ(query("", "", ""), "c");
}

} // namespace
} // namespace korvo
