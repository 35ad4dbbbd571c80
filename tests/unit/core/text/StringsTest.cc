/*
 * Checks splitting, comparison, UTF-8 validation, formatting, the encoders with their decoders,
 * and coloured output. Mostly pure functions are compared with literal results; nextParam and
 * ColorizedStream carry state from call to call. Literals with the sv suffix keep embedded NUL
 * bytes that a plain C string would cut off.
 */
#include "core/text/strings.h"

#include <gmock/gmock.h>

#include <iomanip>

#include "core/text/ColorizedStream.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"

namespace korvo {
namespace {

using namespace std::literals;
using testing::ElementsAre;

TEST(Strings, Splits)
{
  // Stripping comes before the test for emptiness, so a field of one space vanishes unless
  // allowEmpty is set. With allowEmpty, n separators give n + 1 fields, hence one for the empty
  // text.
  const struct {
    std::string_view text;
    util::SplitOptions options;
    std::vector<std::string> expected;
  } cases[] = {
      {"", {}, {}},
      {"", {.allowEmpty = true}, {""}},
      {",", {.allowEmpty = true}, {"", ""}},
      {"a,, b,", {}, {"a", " b"}},
      {"a, ,b\0\r\n"sv, {.strip = true}, {"a", "b"}},
      {"a, ,b,", {.strip = true, .allowEmpty = true}, {"a", "", "b", ""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::split(c.text, ',', c.options), c.expected) << c.text;
  }
  EXPECT_THAT(util::splitIterM("a b\t\tc", " \t"), ElementsAre("a", "b", "c"));
  EXPECT_EQ(util::divide("key", '='), std::pair("key"sv, ""sv));
  EXPECT_EQ(util::divide(" = v=w ", '='), std::pair(""sv, "v=w"sv));
}

TEST(Strings, NextParamSkipsParametersWithoutAName)
{
  // Each call takes its parameter off the front of rest. The blank item and =x are passed over
  // without ending the loop, while b counts as a name with an empty value.
  std::string_view rest = "a=1; ;b; =x; c = 3 ";
  std::string seen;
  while (const auto param = util::nextParam(rest, ';')) {
    seen.append(param->name).append(":").append(param->value).append("|");
  }
  EXPECT_EQ(seen, "a:1|b:|c:3|");
}

TEST(Strings, ComparesAndReplaces)
{
  EXPECT_TRUE(util::strieq("Content-Type", "content-type"));
  // These pairs differ just by the bit that separates upper from lower case letters, so folding
  // must be limited to letters.
  EXPECT_FALSE(util::strieq("@[", "`{"));
  EXPECT_FALSE(util::istartsWith("ab", "ABC"));
  EXPECT_FALSE(util::iendsWith("bc", "ABC"));
  EXPECT_TRUE(util::iendsWith("x.TORRENT", ".torrent"));
  EXPECT_EQ(util::replace("aaa", "aa", "b"), "ba");
  // Inserted text is not searched again, or replacing a with aa would never finish.
  EXPECT_EQ(util::replace("aba", "a", "aa"), "aabaa");
  EXPECT_EQ(util::replace("a", "", "b"), "a");
}

TEST(Strings, TellsUtf8)
{
  for (const char* text : {"", "a\tb\r\n", "\xc2\x80", "\xed\x9f\xbf", "\xf4\x8f\xbf\xbf"}) {
    EXPECT_TRUE(util::isUtf8(text)) << util::toHex(text);
  }
  // Covers control characters, a stray continuation byte, overlong forms, the surrogate U+D800,
  // cut sequences and a value above U+10FFFF.
  for (const char* text : {"\v", "\x7f", "\x80", "\xc0\xaf", "\xe0\x9f\xbf", "\xed\xa0\x80",
                           "\xe2\x82", "\xe2\x82z", "\xf0\x8f\xbf\xbf", "\xf4\x90\x80\x80"}) {
    EXPECT_FALSE(util::isUtf8(text)) << util::toHex(text);
  }
}

TEST(Fmt, CutsLongMessages)
{
  EXPECT_EQ(fmt("%s", std::string(3000, 'x').c_str()), std::string(2047, 'x'));
}

TEST(Coding, EachEncoderKeepsItsOwnSet)
{
  constexpr std::string_view TEXT = "a-~ /%\"<\t\x7f\xe3";
  EXPECT_EQ(util::percentEncode(TEXT), "a-~%20%2F%25%22%3C%09%7F%E3");
  // This one leaves % alone, so escapes already in the text are not encoded twice.
  EXPECT_EQ(util::percentEncodeMini(TEXT), "a-~%20/%%22%3C%09%7F%E3");
  EXPECT_EQ(util::torrentPercentEncode(TEXT), "a%2D%7E%20%2F%25%22%3C%09%7F%E3");
  EXPECT_EQ(util::escapePath(TEXT), "a-~ /%\"<%09%7F\xe3");
  EXPECT_EQ(util::encodeNonUtf8("a caf\xe9"), "a%20caf%E9");
  EXPECT_EQ(util::encodeNonUtf8("a caf\xc3\xa9"), "a caf\xc3\xa9");
  EXPECT_EQ(util::htmlEscape("<a b='&\"'>"), "&lt;a b=&#39;&amp;&quot;&#39;&gt;");
  EXPECT_EQ(util::toHex("\0\xab"sv), "00ab");
}

TEST(Coding, DecodersLeaveOrRefuseWhatIsMalformed)
{
  // A malformed escape stays as text and decoding resumes behind its %, so %%e9 gives % and then
  // \xe9. A plus is not turned into a space.
  EXPECT_EQ(util::percentDecode("%41%4g+%%e9%4"), "A%4g+%\xe9%4");
  EXPECT_EQ(util::fromHex("00aB"), "\0\xab"sv);
  EXPECT_EQ(util::fromHex("abc"), "");
  EXPECT_EQ(util::fromHex("00zz"), "");
  EXPECT_EQ(util::iso8859p1ToUtf8("a\xa0\xe9"), "a\xc2\xa0\xc3\xa9");
  EXPECT_EQ(util::iso8859p1ToUtf8("a\x85"), "");
}

TEST(ColorizedStream, CountsOnlyVisibleCharactersAndAlwaysEndsUncoloured)
{
  ColorizedStream out;
  out << "ab" << colors::red << std::setw(2) << 7 << colors::clear;

  EXPECT_EQ(out.str(false), "ab 7");
  EXPECT_EQ(out.str(true), "ab\033[31m 7\033[0m\033[0m");
  // The limit counts a, b and the padding space but no escape codes. The cut falls inside the red
  // part, so a reset is still added.
  EXPECT_EQ(out.str(true, 3), "ab\033[31m \033[0m");
  EXPECT_EQ(out.str(true, 2), "ab\033[0m");
}

} // namespace
} // namespace korvo
