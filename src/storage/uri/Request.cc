/*
 * Tracks a URI from its first form through redirects, and keeps its parsed parts in step with each
 * successful parse. setUri(), resetUri() and redirectUri() all end in parseUri(), which strips the
 * fragment and replaces the parts only on success. uri_ keeps the first form, so resetUri() can
 * return to it, while currentUri_ is the base for relative redirects.
 */
#include "storage/uri/Request.h"

#include <algorithm>

#include "core/text/chars.h"
#include "storage/stat/PeerStat.h"
#include "storage/uri/servers.h"

namespace korvo {

namespace {

std::string_view withoutFragment(std::string_view uri)
{
  return uri.substr(0, uri.find('#'));
}

/// Where the authority begins when the text starts with a scheme and "://".
std::optional<size_t> findAuthority(std::string_view uri)
{
  constexpr std::string_view separator = "://";
  const auto isSchemeChar = [](char c) {
    return util::isAlpha(c) || util::isDigit(c) || c == '+' || c == '-' || c == '.';
  };
  const size_t end = uri.find(separator);
  if (end == std::string_view::npos || !std::ranges::all_of(uri.substr(0, end), isSchemeChar)) {
    return std::nullopt;
  }
  return end + separator.size();
}

} // namespace

Request::Request() : wakeTime_(global::wallclock()) {}

bool Request::parseUri(std::string_view uri)
{
  currentUri_ = withoutFragment(uri);
  auto parts = uri::parse(currentUri_);
  if (parts) {
    uriStruct_ = std::move(*parts);
  }
  return parts.has_value();
}

bool Request::setUri(std::string uri)
{
  persistent_ = true;
  uri_ = std::move(uri);
  return parseUri(uri_);
}

bool Request::resetUri()
{
  // The redirect count is left as it is; resetRedirectCount() clears it.
  persistent_ = true;
  setConnectedAddrInfo({}, {}, 0);
  return parseUri(uri_);
}

bool Request::redirectUri(std::string_view location)
{
  ++redirectCount_;
  persistent_ = true;
  if (location.empty()) {
    return false;
  }
  if (location.starts_with("//")) {
    return parseUri((getProtocol() + ':').append(location));
  }
  return findAuthority(location) ? parseUri(location)
                                 : parseUri(uri::joinUri(currentUri_, location));
}

void Request::setReferer(std::string_view uri)
{
  referer_ = withoutFragment(uri);
  if (const auto begin = findAuthority(referer_)) {
    const size_t at = referer_.rfind('@', referer_.find_first_of("/?", *begin));
    if (at != std::string::npos) {
      referer_.erase(*begin, at + 1 - *begin);
    }
  }
}

std::string Request::getURIHost() const
{
  return isIPv6LiteralAddress() ? '[' + getHost() + ']' : getHost();
}

const std::shared_ptr<PeerStat>& Request::initPeerStat()
{
  const ServerName server = serverOf(uri_).value_or(ServerName());
  peerStat_ = std::make_shared<PeerStat>(0, std::string(server.host), std::string(server.scheme));
  return peerStat_;
}

void Request::setConnectedAddrInfo(std::string hostname, std::string addr, uint16_t port)
{
  connectedHostname_ = std::move(hostname);
  connectedAddr_ = std::move(addr);
  connectedPort_ = port;
}

} // namespace korvo
