/*
 * Reads netrc files and checks which credentials a request ends up with. The factory fixture loads
 * a small netrc and asks for the credentials of a URI while the tests vary the options. In general
 * the URI comes first, then the options, then netrc, and FTP falls back to an anonymous login.
 * When HTTP waits for a challenge, credentials are stored by host, port and directory, so the
 * order of calls matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/Exception.h"
#include "http/auth/AuthConfigFactory.h"
#include "http/auth/Netrc.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/uri/Request.h"
#include "support/TempDir.h"

namespace korvo {
namespace {

// The folder lasts only for this call, so the file must be parsed completely before returning.
std::unique_ptr<Netrc> netrcOf(std::string_view text)
{
  const test::TempDir dir;
  auto netrc = std::make_unique<Netrc>();
  netrc->parse(dir.write("netrc", text));
  return netrc;
}

TEST(Netrc, ReadsEntriesAcrossLinesCommentsAndMacros)
{
  // Keywords and values may lie on different lines, so the login here is the word "password". The
  // rest of the macdef line still belongs to the entry, and the macro body runs from the next line
  // to the blank one. A # inside a word starts no comment.
  const auto netrc = netrcOf("# machine comment\r\nmachine\r\n\r\n one login password port 21\r\n"
                             "macdef init password p#1\r\nlogin in-macro\r\n#\r\n\r\n"
                             "machine .two\taccount a\ndefault login anyone");
  std::vector<std::string> entries;
  for (const auto& e : netrc->getAuthenticators()) {
    entries.push_back(e.machine + '/' + e.login + '/' + e.password + '/' + e.account);
  }
  EXPECT_THAT(entries, testing::ElementsAre("one/password/p#1/", ".two///a", "/anyone//"));
  // A leading dot matches hosts below the domain but not the domain itself, and a name without the
  // dot matches exactly.
  EXPECT_EQ(netrc->findAuthenticator("below.two")->account, "a");
  EXPECT_TRUE(netrc->findAuthenticator("two")->isDefault());
  EXPECT_TRUE(netrc->findAuthenticator("below.one")->isDefault());
}

TEST(Netrc, RefusesMalformedFiles)
{
  // A login before any machine, and keywords that lack a value. The third has a comment where the
  // value should be, and that does not count as one.
  for (const auto* text : {"login me", "machine", "machine h login\n#x\n", "default macdef"}) {
    EXPECT_THROW(netrcOf(text), DlAbortEx) << text;
  }
  const test::TempDir dir;
  EXPECT_THROW(Netrc().parse(dir / "missing"), DlAbortEx);
  EXPECT_THROW(Netrc().parse(dir.path()), DlAbortEx);
}

class AuthConfigFactoryTest : public testing::Test {
protected:
  AuthConfigFactoryTest()
  {
    factory_.setNetrc(netrcOf("machine known login n password np\n"
                              "machine nameless password p\n"
                              "default login d password dp"));
  }

  std::string credentialsFor(const std::string& uri)
  {
    Request request;
    EXPECT_TRUE(request.setUri(uri));
    const auto found = factory_.createAuthConfig(request, option_);
    return found ? found->getAuthText() : "none";
  }

  AuthConfigFactory factory_;
  Option option_;
};

TEST_F(AuthConfigFactoryTest, TheUriComesFirstThenTheOptionsThenNetrc)
{
  // The default entry of netrc serves FTP but not HTTP. A user in the URI without a password gets
  // the netrc password if the names match, as for n, and otherwise the one from the FTP options.
  // An empty password that is written out, as in "n:@", is kept.
  const struct {
    std::string uri, netrcOnly, withOptions, withoutEither;
  } cases[] = {
      {"http://u@known/", "u:", "u:", "u:"},
      {"https://known/", "n:np", "h:hp", "none"},
      {"http://other/", "none", "h:hp", "none"},
      {"ftp://known/f", "n:np", "f:fp", "anonymous:GUESTMAIL@"},
      {"ftp://other/f", "d:dp", "f:fp", "anonymous:GUESTMAIL@"},
      {"ftp://n@known/f", "n:np", "n:np", "n:"},
      {"ftp://u@known/f", "u:", "u:fp", "u:"},
      {"ftp://n:@known/f", "n:", "n:", "n:"},
      {"gopher://u:p@known:70/", "none", "none", "none"},
  };
  for (const auto& c : cases) {
    option_.clear();
    EXPECT_EQ(credentialsFor(c.uri), c.netrcOnly) << c.uri;
    option_.put(PREF_NO_NETRC, KV_V_TRUE);
    EXPECT_EQ(credentialsFor(c.uri), c.withoutEither) << c.uri;
    // Clearing also turns netrc back on, so this last round has both sources to choose from.
    option_.clear();
    option_.put(PREF_HTTP_USER, "h");
    option_.put(PREF_HTTP_PASSWD, "hp");
    option_.put(PREF_FTP_USER, "f");
    option_.put(PREF_FTP_PASSWD, "fp");
    EXPECT_EQ(credentialsFor(c.uri), c.withOptions) << c.uri;
  }
}

TEST_F(AuthConfigFactoryTest, TheAnonymousPasswordCanBeSet)
{
  // Otherwise the default entry of netrc would answer before the anonymous login.
  option_.put(PREF_NO_NETRC, KV_V_TRUE);
  factory_.setAnonymousPassword("me@example.org");
  EXPECT_EQ(credentialsFor("ftp://h/f"), "anonymous:me@example.org");
}

TEST_F(AuthConfigFactoryTest, ChallengedCredentialsServeTheirDirectoryOnly)
{
  option_.put(PREF_HTTP_AUTH_CHALLENGE, KV_V_TRUE);
  EXPECT_EQ(credentialsFor("http://known/a/f"), "none");
  ASSERT_TRUE(factory_.activateBasicCred("known", 80, "/a", option_));
  // This call also stores u:p for /a/b, which the following lookups rely on.
  EXPECT_EQ(credentialsFor("http://u:p@known/a/b/f"), "u:p");

  // The deepest stored directory wins: /a/b/c falls under /a/b, while /a/x only falls under /a.
  // Whole directory names are compared, so /ab is not below /a.
  EXPECT_EQ(credentialsFor("http://known/a/b/c/f"), "u:p");
  EXPECT_EQ(credentialsFor("http://known/a/x/f"), "n:np");
  EXPECT_EQ(credentialsFor("http://known/ab/f"), "none");
  EXPECT_EQ(credentialsFor("http://known:81/a/f"), "none");

  // Activation fails without usable credentials: the default entry does not serve HTTP, and the
  // other machine has a password but no login.
  EXPECT_FALSE(factory_.activateBasicCred("other", 80, "/", option_));
  EXPECT_FALSE(factory_.activateBasicCred("nameless", 80, "/", option_));
}

} // namespace
} // namespace korvo
