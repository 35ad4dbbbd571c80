/*
 * Checks URI handling from the raw split up to parsing, construction, joining and password
 * masking, and then the expansion of parameterized strings. uri_split only locates the components;
 * uri::parse adds decoding and default ports, and uri::construct turns its result back into text.
 * Tables drive nearly all of it, with describeSplit and strjoin flattening structured results into
 * one comparable string.
 */
#include "core/uri/uri.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "core/Exception.h"
#include "core/text/strings.h"
#include "core/uri/paramed_string.h"

namespace korvo {
namespace {

struct Case {
  std::string_view input;
  std::string_view expected;
};

/// The fields that are present after the scheme.
std::string describeSplit(std::string_view text)
{
  const auto parts = uri_split(text);
  if (!parts) {
    return "rejected";
  }
  // Indexed by UriField, so the order must follow that enumeration. The first entry is blank
  // because the loop starts at the host.
  const char* names[] = {"",         "host",     "port", "path",     "query",
                         "fragment", "userinfo", "user", "password", "name"};
  std::vector<std::string> fields;
  for (int index = URI_FIELD_HOST; index < URI_FIELD_COUNT; ++index) {
    if (const auto field = static_cast<UriField>(index); parts->has(field)) {
      // The port is printed from its numeric value, which is why 0065535 shows as 65535.
      fields.push_back(names[index] + std::string("="));
      fields.back() += field == URI_FIELD_PORT
                           ? std::to_string(parts->port)
                           : std::string(uri::getFieldString(*parts, field, text));
    }
  }
  return strjoin(fields, " ") + (parts->ipv6Literal ? " ipv6" : "");
}

TEST(UriSplit, FindsEachComponent)
{
  const Case cases[] = {
      {"s://h/a/b?q/?#f?#", "host=h path=/a/b query=q/? fragment=f?# name=b"},
      {"s://h/a/", "host=h path=/a/"},
      {"s://h?#", "host=h query= fragment="},
      {":a://?x", "host=?x"},
      {"s://h:0065535#x", "host=h port=65535 fragment=x"},
      {"s://a:1/x@y", "host=a port=1 path=/x@y name=x@y"},
      {"s://a@b@c", "host=c userinfo=a@b user=a@b"},
      {"s://u@:80", "host= port=80 userinfo=u user=u"},
      {"s://a@/", "host= path=/ userinfo=a user=a"},
      {"s://u:@h", "host=h userinfo=u: user=u password="},
      {"s://a@b:p:q@h@x:8", "host=h@x port=8 userinfo=a@b:p:q user=a@b password=p:q"},
      {"s://u:65536@h", "host=h userinfo=u:65536 user=u password=65536"},
      {"s://[::1]:80/", "host=::1 port=80 path=/ ipv6"},
      {"s://u@[::1]", "host=::1 userinfo=u user=u ipv6"},
      {"s://u:[@[::1]", "host=::1 userinfo=u:[ user=u password=[ ipv6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describeSplit(c.input), c.expected) << c.input;
  }
}

TEST(UriSplit, RejectsWhatIsMalformed)
{
  // Many rows concern the port, which must be plain digits up to 65535: an empty one, +80, 80a and
  // 65536 all fail. A password also needs a user before it, and an opening bracket needs its
  // partner.
  for (const char* text : {"",           "s",         "s:/",       "s://",        "s:///",
                           "://x",       "s://h:",    "s://h:/",   "s://h:65536", "s://h:80a",
                           "s://h:+80",  "s://h:1:2", "s://h:?x",  "s://:p@h",    "s://u:a[@h",
                           "s://a@",     "s://u:p@",  "s://u:p@/", "s://[]",      "s://[",
                           "s://[::1]x", "s://[a]:",  "s://a[b",   "s://u:p@h:x", "s://a:x/y@z"}) {
    EXPECT_FALSE(uri_split(text)) << text;
  }
}

TEST(UriSplit, RefusesAUriWhoseOffsetsWouldWrap)
{
  // 65535 is the largest 16-bit value. The prefix takes 9 characters, which leaves 65526 for the
  // file, and one character more is refused outright.
  std::string text = "http://h/";
  text.resize(65535, 'x');
  EXPECT_EQ(uri::parse(text).value().file.size(), 65535U - 9);
  EXPECT_FALSE(uri_split(text + 'x'));
}

TEST(Uri, ParseDecodesCredentialsAndFillsInThePort)
{
  // Credentials are decoded after the split, so %40 and %3A cannot be taken for delimiters. The
  // file name stays encoded, the fragment is dropped and port 0 gives way to the default for ftp,
  // 21.
  const auto parts = uri::parse("ftp://u%40x:p%3Aw@[::1]:0/a/b%20.txt?x=1#fragment").value();
  EXPECT_EQ(std::tie(parts.protocol, parts.username, parts.password, parts.host, parts.port),
            std::tuple("ftp", "u@x", "p:w", "::1", 21));
  EXPECT_EQ(std::tie(parts.dir, parts.file, parts.query), std::tuple("/a/", "b%20.txt", "?x=1"));

  EXPECT_FALSE(uri::parse("HTTP://h/"));
  // An unknown scheme has no default port, so it fails here but parses in the next test, where :99
  // is given.
  EXPECT_FALSE(uri::parse("foo://h/"));
}

TEST(Uri, ConstructWritesTheNormalForm)
{
  // A port equal to the scheme's default is left out. The colon in u:@ stays, since an empty
  // password differs from none, and a lone ? is kept as well.
  const Case cases[] = {
      {"http://h", "http://h/"},
      {"https://h:443/a?#f", "https://h/a?"},
      {"foo://u%40x:p%3Aw@[::1]:99/a/", "foo://u%40x:p%3Aw@[::1]:99/a/"},
      {"http://u:@h/", "http://u:@h/"},
      {"sftp://u@h:22/", "sftp://u@h/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uri::construct(uri::parse(c.input).value()), c.expected);
  }
}

TEST(Uri, NormalizePathNeverClimbsAboveTheStart)
{
  // Each .. removes the component before it, and surplus ones are dropped: /a/b/../../../c loses
  // b, then a, then has nothing left to remove. A final . or .. leaves a trailing slash where a
  // component remains, and names such as ..b are ordinary.
  const Case cases[] = {
      {"", ""},
      {"/", "/"},
      {"..", ""},
      {"a/./b", "a/b"},
      {"a/../b", "b"},
      {"../b", "b"},
      {"/a/..", "/"},
      {"a/b/..", "a/"},
      {"a/.", "a/"},
      {"//a//b//", "/a/b/"},
      {"/a/b/../../../c", "/c"},
      {"a/..b/.c/...", "a/..b/.c/..."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uri::normalizePath(std::string(c.input)), c.expected) << c.input;
  }
}

TEST(Uri, JoinResolvesReferencesAgainstTheBase)
{
  // The reference's path is appended to the base directory /a/ and normalized, but its query is
  // not, so x/../y survives. A reference that has a scheme of its own is returned untouched,
  // including its dot segments.
  const Case cases[] = {
      {"c", "http://u:p@h:81/a/c"},
      {"../../c?x/../y#z", "http://u:p@h:81/c?x/../y"},
      {"?x", "http://u:p@h:81/a/b?x"},
      {"", "http://u:p@h:81/a/"},
      {"#f?x", "http://u:p@h:81/a/"},
      {"//other/x", "http://u:p@h:81/other/x"},
      {"/login?next=http://g:8080/f", "http://u:p@h:81/login?next=http://g:8080/f"},
      {"://g", "http://u:p@h:81/a/:/g"},
      {"ftp://g/../y", "ftp://g/../y"},
      {"git+SSH://g/y", "git+SSH://g/y"},
      {"http://", "http://"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uri::joinUri("http://u:p@h:81/a/b?q#f", c.input), c.expected) << c.input;
  }
  EXPECT_EQ(uri::joinUri("no URI", "x"), "x");
}

TEST(Uri, MaskPasswordHidesItEvenInAMalformedUri)
{
  // Masking cannot depend on a successful split, because the bad port and the missing scheme would
  // then expose the password. The mask has eight asterisks whatever the length of the secret.
  const Case cases[] = {
      {"ftp://u:secret@h:21/a:b@c", "ftp://u:********@h:21/a:b@c"},
      {"http://u:se@cret@h/", "http://u:********@h/"},
      {"http://u:se:cret@[::1]/", "http://u:********@[::1]/"},
      {"http://u:se/c#ret@h/", "http://u:********@h/"},
      {"http://:secret@h:bad/", "http://:********@h:bad/"},
      {"u:secret@proxy:8080", "u:********@proxy:8080"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(uri::maskPassword(c.input), c.expected);
  }
  // A colon before a port or inside a path does not start a password, so these come back
  // unchanged.
  for (const char* text :
       {"", "http://u@h:80/a:b@c", "http://h:bad/", "magnet:?dn=a@b", "/a:b@c"}) {
    EXPECT_EQ(uri::maskPassword(text), text);
  }
}

TEST(ParamedString, ExpandsChoicesAndLoops)
{
  // Letters count in base 26 with a as zero: z is 25 and ba is 26, so ba follows z. Numbers keep
  // the width of 000, and steps stop before passing the end, so 1-10 by 4 gives 1, 5, 9. A
  // backward loop adds nothing but keeps the text around it. Brackets inside braces are plain
  // text.
  const Case cases[] = {
      {"f{ a , ,b }.txt", "fa.txt fb.txt"},
      {"{x,y}[1-2]", "x1 x2 y1 y2"},
      {"[8-10]", "8 9 10"},
      {"[000-100:50]", "000 050 100"},
      {"[1-10: 4]", "1 5 9"},
      {"[y-bb]", "y z ba bb"},
      {"[AZ-BA]", "AZ BA"},
      {"x[5-1]y", "xy"},
      {"{a,[1-2]}]}", "a]} [1-2]]}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(strjoin(paramed_string::expand(c.input), " "), c.expected) << c.input;
  }
  EXPECT_THAT(paramed_string::expand(""), testing::IsEmpty());
  // Unlike a backward loop, a choice without any usable alternative leaves no results at all.
  EXPECT_THAT(paramed_string::expand("a{,}[1-2]"), testing::IsEmpty());
  // 65536 times 16 is 1048576 results; the next test shows that 65536 times 17 is refused.
  EXPECT_EQ(paramed_string::expand("[0-65535][a-p]").size(), 1048576U);
}

TEST(ParamedString, NamesWhatIsWrong)
{
  // The four full loops would multiply to 2^64, which wraps to 0 in 64 bits, so the limit has to
  // be checked before each product can overflow. A bound too long to read as a number counts as a
  // missing range.
  const Case cases[] = {
      {"a{b", "Missing '}' in the parameterized string."},
      {"a[1-2", "Missing ']' in the parameterized string."},
      {"[1-5:0]", "A step count must be a positive number."},
      {"[1-5:]", "A step count must be a positive number."},
      {"[1-5:65536]", "Loop step overflow."},
      {"[15]", "Loop range missing."},
      {"[1-99999999999]", "Loop range missing."},
      {"[0-65536]", "Loop range overflow."},
      {"[a-zzzz]", "Loop range overflow."},
      {"[0-65535][a-q]", "Loop range overflow."},
      {"[0-65535][0-65535][0-65535][0-65535]", "Loop range overflow."},
      {"[-5]", "Invalid loop range."},
      {"[a-Z]", "Invalid loop range."},
  };
  for (const auto& c : cases) {
    EXPECT_THAT([&] { return paramed_string::expand(c.input); },
                testing::ThrowsMessage<DlAbortEx>(std::string(c.expected)))
        << c.input;
  }
}

} // namespace
} // namespace korvo
