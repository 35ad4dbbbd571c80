/*
 * Checks the JSON and bencode parsers together with the encoders and file and request helpers
 * built around them. Input goes through parseUpdate in chunks and parseFinal returns the tree,
 * which is written out as JSON so that both formats can be compared as text. Each document is fed
 * once whole and once byte by byte, through one parser per table, so leftovers from an earlier
 * document would show.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/Exception.h"
#include "core/value/BencodeParser.h"
#include "core/value/GenericParser.h"
#include "core/value/JsonParser.h"
#include "core/value/bencode2.h"
#include "core/value/json.h"
#include "support/TempDir.h"

namespace korvo {
namespace {

using namespace std::literals;
using Json = GenericParser<json::JsonParser>;
using Bencode = GenericParser<bittorrent::BencodeParser, ValueBaseStructParserStateMachine, true>;

/// The tree as JSON text, or "error N".
template <typename Parser>
std::string parseInChunks(Parser& parser, std::string_view input, size_t chunkSize)
{
  // For an empty input the whole-document call passes a chunk size of 0; the loop ends at once
  // because there is nothing to read. Any other input needs a size above 0.
  for (size_t done = 0; done < input.size(); done += chunkSize) {
    parser.parseUpdate(input.substr(done, chunkSize));
  }
  ssize_t result = 0;
  // The results of parseUpdate are ignored because a fault is kept until this call reports it. The
  // call also has to leave the parser ready for the next document.
  const auto value = parser.parseFinal({}, result);
  if (result < 0) {
    EXPECT_EQ(value, nullptr);
    return "error " + std::to_string(result);
  }
  return value ? json::encode(value.get()) : "nothing";
}

// Owning strings are needed because some inputs are built at run time and some contain NUL bytes.
struct Case {
  std::string input;
  std::string expected;
};

/// One parser reads all cases, so whatever one document leaves behind shows in the next.
template <typename Parser>
void expectWholeAndByteByByte(std::initializer_list<Case> cases)
{
  Parser parser;
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(parseInChunks(parser, input, input.size()), expected) << input;
    // Single bytes place a chunk boundary inside every escape, number and keyword.
    EXPECT_EQ(parseInChunks(parser, input, 1), expected) << input << ", byte by byte";
  }
}

std::string nested(size_t depth, char open, char close)
{
  return std::string(depth, open) + std::string(depth, close);
}

TEST(JsonParser, BuildsTheSameTreeWholeAndByteByByte)
{
  expectWholeAndByteByByte<Json>({
      {" {\"b\" :\t[1, \"x\", {}, []],\r\n\"a\":null} ", R"({"a":null,"b":[1,"x",{},[]]})"},
      {R"([true,false,""])", R"([true,false,""])"},
      {R"({"a":1,})", R"({"a":1})"},
      {R"({"a":1,"a":2,"":3})", R"({"a":2})"},
      {"[1.5,2e5,-0.5,-7E-18,0.1234567890123]", "[1,2,0,-7,0]"},
      {"[9223372036854775807,-9223372036854775807]", "[9223372036854775807,-9223372036854775807]"},
      {"12 ", "12"},
      {R"("\"\\\/\b\f\n\r\t\q\u0000")", R"("\"\\\/\b\f\n\r\tq\u0000")"},
      {R"("\u0041\u00e9\u20AC\ud83d\ude00\udc00")",
       "\"A\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xED\xB0\x80\""},
      {nested(50, '[', ']'), nested(50, '[', ']')},
  });
}

TEST(JsonParser, NamesTheFaultAndKeepsIt)
{
  // Exponents stop at 18, so 1e19 is an overflow like the integer just above INT64_MAX. Nesting
  // stops at 50: an object takes one level and its member another, so 49 arrays around {"a":1}
  // make 51. The last row shows that the parser recovers once a fault has been reported.
  expectWholeAndByteByByte<Json>({
      {"[1,]", "error -1"},
      {"\f1 ", "error -1"},
      {"{1:2}", "error -2"},
      {R"({"a" 1})", "error -3"},
      {R"({"a":1 "b":2})", "error -4"},
      {R"("\u12g4")", "error -5"},
      {R"("\ud83dx")", "error -5"},
      {R"("\ud83d\u0041")", "error -5"},
      {"[-]", "error -6"},
      {"[1.]", "error -6"},
      {"[1e+]", "error -6"},
      {"[1e19]", "error -7"},
      {"[9223372036854775808]", "error -7"},
      {"[1 2]", "error -8"},
      {"[1.2.3]", "error -8"},
      {"[nul]", "error -9"},
      {"", "error -10"},
      {"12", "error -10"},
      {R"({"a":"unfinished)", "error -10"},
      {nested(51, '[', ']'), "error -11"},
      {std::string(49, '[') + R"({"a":1})" + std::string(49, ']'), "error -11"},
      {R"("after errors")", R"("after errors")"},
  });
}

TEST(JsonParser, StopsRightAfterTheDocument)
{
  Json parser;
  // The result is the number of bytes used. x is not part of the document, and after its end
  // nothing more is accepted until reset.
  EXPECT_EQ(parser.parseUpdate("[1]x"), 3);
  EXPECT_EQ(parser.parseUpdate("y"), 0);
  parser.reset();
  // The comma shows that the number is over but is not consumed itself.
  EXPECT_EQ(parser.parseUpdate("12,"), 2);
}

TEST(JsonParser, ReportsEachNumbersOwnFractionAndExponent)
{
  // Records the raw number callbacks, since the tree built elsewhere discards fraction and
  // exponent.
  struct Receiver final : StructParserStateMachine {
    void beginElement(StructElementType) override {}
    void endElement(StructElementType) override {}
    void reset() override {}
    void charactersCallback(std::string_view) override {}
    void boolCallback(bool) override {}
    void numberCallback(int64_t number, int fraction, int exponent) override
    {
      numbers.emplace_back(number, fraction, exponent);
    }
    std::vector<std::tuple<int64_t, int, int>> numbers;
  } receiver;

  // The fraction is cut to its first nine digits, 123456789, so that it fits an int. The 2 must
  // report zeros, not the parts left from the number before it.
  json::JsonParser(receiver).parseFinal("[-1.1234567890123e-4,2]");

  EXPECT_THAT(receiver.numbers,
              testing::ElementsAre(std::tuple(-1, 123456789, -4), std::tuple(2, 0, 0)));
}

TEST(BencodeParser, BuildsTheSameTreeWholeAndByteByByte)
{
  // Here the empty key is kept, unlike in JSON, and the later of two equal keys again wins. Signs
  // and leading zeros are accepted, while i1.5e and i-2E+3e both read as 0. Empty input is no
  // error but gives no value.
  expectWholeAndByteByByte<Bencode>({
      {"d4:spaml1:a1:be3:cow3:mooe", R"({"cow":"moo","spam":["a","b"]})"},
      {"d0:i1e1:ai1e1:ai2e2:\0k0:e"s, R"({"":1,"\u0000k":"","a":2})"},
      {"li-3ei+4ei007ei-0ei1.5ei-2E+3e05:hellodelee", R"([-3,4,7,0,0,0,"hello",{},[]])"},
      {"i9223372036854775807e", "9223372036854775807"},
      {"", "nothing"},
      {nested(50, 'l', 'e'), nested(50, '[', ']')},
  });
}

TEST(BencodeParser, NamesTheFaultAndKeepsIt)
{
  // The largest 64-bit length is a valid length whose string is merely unfinished, error -4; one
  // more overflows and gives -7. A dictionary key must be a string, hence -6 for di1e1:ae.
  expectWholeAndByteByByte<Bencode>({
      {"x", "error -1"},
      {"d1:ae", "error -1"},
      {"ie", "error -2"},
      {"ix1e", "error -2"},
      {"i-e", "error -2"},
      {"i.5e", "error -2"},
      {"i1xe", "error -2"},
      {"i9223372036854775808e", "error -3"},
      {"3:ab", "error -4"},
      {"9223372036854775807:a", "error -4"},
      {nested(51, 'l', 'e'), "error -5"},
      {"di1e1:ae", "error -6"},
      {"d:e", "error -6"},
      {"9223372036854775808:a", "error -7"},
      {"i1.xe", "error -8"},
  });
}

TEST(Bencode, EncodesADecodedCanonicalDocumentToTheSameBytes)
{
  // The bytes can match because the keys are already sorted and the numbers are in their shortest
  // form. \xFF and \x80 show that strings are passed through as bytes, without any UTF-8
  // conversion.
  const auto document = "d0:i-1e1:al3:\0\xFF\ndee2:abi0e1:b0:1:\x80lee"s;
  EXPECT_EQ(bencode2::encode(bencode2::decode(document).get()), document);
}

TEST(Bencode, DecodeLeavesWhatFollowsAndThrowsOnMalformedInput)
{
  size_t end = 0;
  const auto value = bencode2::decode("i1eXYZ", end);
  // end is the offset just past the closing e, so a caller can go on reading from there.
  EXPECT_EQ(end, 3U);
  ASSERT_NE(downcast<Integer>(value), nullptr);
  EXPECT_EQ(downcast<String>(value), nullptr);

  EXPECT_THAT(
      [] { return bencode2::decode("3:ab"); },
      testing::Throws<DlAbortEx>(testing::AllOf(
          testing::Property(&Exception::what, testing::StrEq("Bencode decoding failed: error=-4")),
          testing::Property(&Exception::getErrorCode, error_code::BENCODE_PARSE_ERROR))));
}

TEST(Bencode, DecodeFileGivesNullUnlessTheDocumentIsWhole)
{
  const test::TempDir dir;
  // The string alone has 10000 characters, so cutting the file at 9000 bytes ends inside it.
  // Trailing bytes after a whole document are ignored, whereas a missing file and a directory give
  // null without an exception.
  const std::string document = "l10000:" + std::string(10000, 'x') + 'e';

  const auto value = bencode2::decodeFile(dir.write("whole", document + "trailing"));
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(bencode2::encode(value.get()), document);
  EXPECT_EQ(bencode2::decodeFile(dir.write("cut", document.substr(0, 9000))), nullptr);
  EXPECT_EQ(bencode2::decodeFile(dir / "missing"), nullptr);
  EXPECT_EQ(bencode2::decodeFile(dir.path()), nullptr);
}

TEST(JsonEncoder, WritesAnEditedTreeCompactlyInKeyOrder)
{
  auto list = List::g();
  *list << Null::g() << Bool::gTrue() << Null::g() << Null::g();
  // The list goes from null, true, null, null to true, null after both pops, and set then replaces
  // the remaining null at index 1.
  list->pop_front();
  list->pop_back();
  list->set(1, Integer::g(INT64_MIN));
  Dict dict;
  dict.put("b", "replaced");
  dict.put("b", std::move(list));
  dict.put("gone", "");
  dict.removeKey("gone");
  // Control characters and the slash are escaped, but \x7F and the incomplete UTF-8 byte \xC3 are
  // written as they stand.
  dict.put("a\"", "\x01\x1F\x7F\xC3/");

  EXPECT_EQ(dict.popValue("absent"), nullptr);
  EXPECT_EQ(json::encode(&dict),
            "{\"a\\\"\":\"\\u0001\\u001F\x7F\xC3\\/\",\"b\":[true,-9223372036854775808]}");
}

TEST(JsonGetParams, BecomeRequestText)
{
  // The query must begin with a question mark. The last method wins, id is always quoted and
  // unknown names are left out. params has its percent escapes removed, is decoded from base64 and
  // goes in as raw JSON; with neither method nor id it becomes the whole request.
  const struct {
    std::string_view query, request, callback;
  } cases[] = {
      {"method=m", "", ""},
      {"?method=old&method=m&id=1&other=2", R"({"method":"m","id":"1"})", ""},
      {"?id=7&params=W10%3D", R"({"id":"7","params":[]})", ""},
      {"?params=W3t9XQ==&method=", "[{}]", ""},
      {"?method=m&&jsoncallback=cb", R"({"method":"m"})", "cb"},
      {"?method=m&params=W10", R"({"method":"m","params":})", ""},
  };
  for (const auto& c : cases) {
    const auto decoded = json::decodeGetParams(c.query);
    EXPECT_EQ(decoded.request, c.request) << c.query;
    EXPECT_EQ(decoded.callback, c.callback) << c.query;
  }
}

} // namespace
} // namespace korvo
