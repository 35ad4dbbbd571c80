#include "engine/connection/proxy.h"

#include <gtest/gtest.h>

#include "support/options.h"

namespace korvo {
namespace {

TEST(Proxy, EachProtocolHasItsOwnAndFallsBackToAllProxy)
{
  const auto option = test::makeOption({{"http-proxy", "http://old:old@web:3128"},
                                        {"http-proxy-passwd", "p@ss"},
                                        {"ftp-proxy-user", "unused"}});
  EXPECT_EQ(getProxyUri("http", *option), "http://old:p%40ss@web:3128/");
  EXPECT_EQ(getProxyUri("https", *option), "");

  option->put(PREF_ALL_PROXY, "http://all:8080/");
  option->put(PREF_ALL_PROXY_USER, "me");
  EXPECT_EQ(getProxyUri("https", *option), "http://me@all:8080/");
  EXPECT_EQ(getProxyUri("ftp", *option), "http://me@all:8080/");
  EXPECT_EQ(getProxyUri("gopher", *option), "");
}

TEST(Proxy, NoProxyMatchesNamesDomainsAndNetworks)
{
  const struct {
    const char *list, *host;
    bool exempt;
  } cases[] = {
      {" .example.org , 10.1.0.0/16 ,", "www.example.org", true},
      {" .example.org , 10.1.0.0/16 ,", "example.org", false},
      {" .example.org , 10.1.0.0/16 ,", "10.1.255.1", true},
      {" .example.org , 10.1.0.0/16 ,", "10.2.0.1", false},
      {"example.org", "www.example.org", false},
      {"10.0.0.0/,10.0.0.0/x", "10.0.0.0", false},
      {"0.0.0.0/0", "192.0.2.1", true},
      {"0.0.0.0/0", "localhost", false},
      {"2001:db8::/32", "2001:db8::1", true},
      {"", "host", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(inNoProxy(c.host, c.list), c.exempt) << c.host << " in " << c.list;
  }
}

} // namespace
} // namespace korvo
