/*
 * Tables of addresses and host names run through the conversion, range, proxy and certificate
 * checks. Near misses stand beside the matches to mark where each rule ends.
 */
#include "core/address/address.h"

#include <gtest/gtest.h>

namespace korvo {
namespace {

using namespace std::literals;

TEST(Address, ConvertsNumericTextOnly)
{
  // Short forms are filled up, so "127.1" becomes 127.0.0.1. A zone such as "%1" is accepted but
  // is not part of the address bytes.
  const std::pair<const char*, const char*> addresses[] = {
      {"192.0.2.1", "192.0.2.1"},
      {"127.1", "127.0.0.1"},
      {"0:0::1", "::1"},
      {"fe80::1%1", "fe80::1"},
  };
  for (const auto& [text, canonical] : addresses) {
    const auto address = net::getBinAddr(text);
    ASSERT_TRUE(address) << text;
    EXPECT_EQ(net::toAddressText(address->bytes()), canonical);
  }
  // The last text has a zero byte inside. A check that stopped there would see a valid 1.2.3.4.
  for (const auto text : {""sv, "localhost"sv, "[::1]"sv, "1.2.3.256"sv, "1.2.3.4\0x"sv}) {
    EXPECT_FALSE(util::isNumericHost(text)) << text;
  }
}

TEST(Address, KnowsThePrivateRanges)
{
  for (const char* text : {"10.1.2.3", "172.16.0.1", "172.20.0.1", "172.31.9.9", "192.168.0.1"}) {
    EXPECT_TRUE(util::inPrivateAddress(text)) << text;
  }
  // 172.160 and 172.2 begin like private addresses as text, but as numbers they lie outside 16 to
  // 31.
  for (const char* text : {"172.15.0.1", "172.32.0.1", "172.160.0.1", "172.2.0.1", "100.0.0.1"}) {
    EXPECT_FALSE(util::inPrivateAddress(text)) << text;
  }
}

TEST(Address, MatchesNoProxyEntries)
{
  // The third bytes are 0 and 127 = 01111111 in binary: bit 17 agrees and bit 18 differs.
  EXPECT_TRUE(util::inSameCidrBlock("192.168.0.1", "192.168.127.1", 17));
  EXPECT_FALSE(util::inSameCidrBlock("192.168.0.1", "192.168.127.1", 18));
  EXPECT_TRUE(util::inSameCidrBlock("1.1.1.1", "200.2.2.2", 0));
  EXPECT_FALSE(util::inSameCidrBlock("1.1.1.1", "::1", 0));
  EXPECT_FALSE(util::inSameCidrBlock("2001:db8::1", "2001:db8::2", 200));

  // A leading dot demands something before it, and an entry without one has to equal the host.
  // Numeric hosts are not matched by their endings.
  EXPECT_TRUE(util::noProxyDomainMatch("a.b.c", ".b.c"));
  EXPECT_FALSE(util::noProxyDomainMatch("b.c", ".b.c"));
  EXPECT_FALSE(util::noProxyDomainMatch("a.b.c", "b.c"));
  EXPECT_FALSE(util::noProxyDomainMatch("192.168.0.1", ".168.0.1"));
}

TEST(Address, ACertificateWildcardCoversPartOfOneLabel)
{
  // The star needs at least one character, so "x*" does not cover "x". It must stand in the first
  // label with two more behind it, and not in an "xn--" label.
  const struct {
    std::string_view pattern, host;
    bool matches;
  } cases[] = {
      {"a.b.c", "A.B.C", true},    {"*.b.c", "A.B.C", true},  {"x*z.b.c", "xyz.b.c", true},
      {"*.b.c", "b.c", false},     {"*.b.c", ".b.c", false},  {"*.b.c", "x.a.b.c", false},
      {"*.b.c", "a.b.c.d", false}, {"*.c", "b.c", false},     {"x*.b.c", "x.b.c", false},
      {"*x.b.c", "xy.b.c", false}, {"a.*.c", "a.b.c", false}, {"xn--*.b.c", "xn--a.b.c", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(util::tlsHostnameMatch(c.pattern, c.host), c.matches) << c.pattern << ' ' << c.host;
  }
}

} // namespace
} // namespace korvo
