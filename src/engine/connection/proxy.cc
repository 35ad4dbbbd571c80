/*
 * Builds proxy URIs from the options and tests hosts against an exemption list. getProxyUri() maps
 * the protocol to a set of three option names, and those are turned into one URI with the
 * credentials inside. inNoProxy() is independent of that lookup, so a caller has to combine the
 * two answers itself. No state is kept between calls.
 */
#include "engine/connection/proxy.h"

#include <algorithm>

#include "core/address/address.h"
#include "core/text/numbers.h"
#include "core/text/strings.h"
#include "core/uri/uri.h"
#include "options/Option.h"

namespace korvo {

namespace {

struct ProxyPrefs {
  PrefPtr uri;
  PrefPtr user;
  PrefPtr password;
};

std::string makeProxyUri(const ProxyPrefs& prefs, const Option& option)
{
  auto parts = uri::parse(option.get(prefs.uri));
  if (!parts) {
    return {};
  }
  // Credentials from their own options replace those written in the proxy URI; without them the
  // URI's own ones stay.
  if (option.defined(prefs.user)) {
    parts->username = option.get(prefs.user);
  }
  if (option.defined(prefs.password)) {
    parts->password = option.get(prefs.password);
    parts->hasPassword = true;
  }
  return uri::construct(*parts);
}

// The fallback is taken as a whole: a protocol's own proxy is never combined with the user or
// password of the general one. An own URI that does not parse also ends up here as empty and falls
// back.
std::string getProxyOptionFor(const ProxyPrefs& prefs, const Option& option)
{
  std::string own = makeProxyUri(prefs, option);
  return own.empty()
             ? makeProxyUri({PREF_ALL_PROXY, PREF_ALL_PROXY_USER, PREF_ALL_PROXY_PASSWD}, option)
             : own;
}

bool exempts(std::string_view entry, std::string_view host)
{
  const size_t slash = entry.find('/');
  if (slash == std::string_view::npos) {
    return util::noProxyDomainMatch(host, entry);
  }
  const auto prefixLength = util::parseUIntNoThrow(entry.substr(slash + 1));
  return prefixLength && util::inSameCidrBlock(entry.substr(0, slash), host, *prefixLength);
}

} // namespace

std::string getProxyUri(std::string_view protocol, const Option& option)
{
  if (protocol == "http") {
    return getProxyOptionFor({PREF_HTTP_PROXY, PREF_HTTP_PROXY_USER, PREF_HTTP_PROXY_PASSWD},
                             option);
  }
  if (protocol == "https") {
    return getProxyOptionFor({PREF_HTTPS_PROXY, PREF_HTTPS_PROXY_USER, PREF_HTTPS_PROXY_PASSWD},
                             option);
  }
  if (protocol == "ftp" || protocol == "sftp") {
    return getProxyOptionFor({PREF_FTP_PROXY, PREF_FTP_PROXY_USER, PREF_FTP_PROXY_PASSWD}, option);
  }
  return {};
}

bool inNoProxy(const std::string& host, std::string_view noProxy)
{
  return std::ranges::any_of(util::splitIter(noProxy, ',', {.strip = true}),
                             [&](std::string_view entry) { return exempts(entry, host); });
}

} // namespace korvo
