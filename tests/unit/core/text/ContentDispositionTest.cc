/*
 * Checks how a file name is taken from a Content-Disposition header. parse_content_disposition
 * tells a malformed header from one without a name, while getContentDispositionFilename returns
 * just a string, empty when the name is unusable.
 */
#include <gtest/gtest.h>

#include "core/text/content_disposition.h"

namespace korvo {
namespace {

TEST(ContentDisposition, GivesTheNameInUtf8)
{
  // The lone byte \xe9 is converted from ISO-8859-1 to \xc3\xa9. Percent escapes are decoded in
  // filename* but stay literal in filename, and filename* wins whichever comes first.
  const struct {
    std::string parameters, expected;
    bool defaultUtf8 = false;
  } cases[] = {
      {"FileName = foo.html ; size=1", "foo.html"},
      {R"(filename="a \"b\"; c")", R"(a "b"; c)"},
      {"filename=a%20b", "a%20b"},
      {"filename=\"\xe9\"", "\xc3\xa9"},
      {"filename=\"\xc3\xa9\"", "\xc3\xa9", true},
      {"filename*=UTF-8''na%C3%AFve.txt", "na\xc3\xafve.txt"},
      {"filename*= iso-8859-1'en-GB'%E9t", "\xc3\xa9t"},
      {"filename=plain; filename*=utf-8''extended", "extended"},
      {"filename*=utf-8''extended; filename=plain", "extended"},
      {"foo*=UTF-8''x; filename=\"\xc3\xa9\"", "\xc3\xa9"},
      {"filename=" + std::string(1024, 'n'), std::string(1024, 'n')},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::getContentDispositionFilename("attachment; " + c.parameters, c.defaultUtf8),
              c.expected)
        << c.parameters;
  }
}

TEST(ContentDisposition, AHeaderMayHaveNoName)
{
  for (const char* header : {"", "  ", "attachment ", "inline; size=1"}) {
    const auto parsed = util::parse_content_disposition(header, false);
    ASSERT_TRUE(parsed) << header;
    EXPECT_EQ(parsed->filename, "");
  }
}

TEST(ContentDisposition, OneByteOutOfPlaceSpoilsTheHeader)
{
  // A fault discards everything, even a good filename before it, as the row with other* shows. The
  // last row is one byte over the 1024 accepted above.
  const std::string headers[] = {
      "; filename=a",
      "filename=a",
      "a b; filename=a",
      "a; ",
      "a; filename",
      "a; filename=",
      "a; filename=a;",
      "a; filename=a x",
      R"(a; filename="a"x)",
      R"(a; filename="a\")",
      R"(a; filename="a\)",
      "a; filename=\"a\tb\"",
      "a; filename=a; filename=b",
      "a; filename*=utf-8''a; filename*=utf-8''b",
      "a; filename*=''a",
      "a; filename*=utf-8'a",
      "a; filename*=utf-8''%C3",
      "a; filename*=utf-8''%4",
      "a; filename*=iso-8859-1''%85",
      "a; filename=a; other*=utf-8''%FF",
      "a; filename=" + std::string(1025, 'n'),
  };
  for (const std::string& header : headers) {
    EXPECT_FALSE(util::parse_content_disposition(header, false)) << header;
  }
  EXPECT_FALSE(util::parse_content_disposition("a; filename=\"\xe9\"", true));
}

TEST(ContentDisposition, NeverGivesANameThatIsAPath)
{
  // The check has to follow percent decoding: ..%2Fx looks harmless until it becomes ../x. The
  // result is then empty, not a shortened or repaired name.
  for (const std::string name : {"..", ".", "..%2Fx", "a%2Fb", "a%5Cb", "a%00b", "a%0Ab"}) {
    EXPECT_EQ(util::getContentDispositionFilename("a; filename*=utf-8''" + name, false), "")
        << name;
  }
}

} // namespace
} // namespace korvo
