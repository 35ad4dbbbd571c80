/*
 * Picks the user name and password for a request by its scheme. HTTP takes them from the URI, then
 * the options, then .netrc. With "http-auth-challenge" on, it sends only what `basicCreds_` holds
 * for the directory; that store is filled from URIs with a user name and by activateBasicCred().
 * FTP and SFTP bypass the store and end with the anonymous login.
 */
#include "http/auth/AuthConfigFactory.h"

#include <tuple>

#include "http/auth/Netrc.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/uri/Request.h"

namespace korvo {

AuthConfigFactory::BasicCredPlace::BasicCredPlace(std::string placeHost, uint16_t placePort,
                                                  std::string_view directory)
    : host(std::move(placeHost)), port(placePort), path(directory)
{
  // The final slash makes prefix tests respect directory names: "/a" is kept as "/a/", which
  // "/ab/" does not start with.
  if (!path.ends_with('/')) {
    path += '/';
  }
}

bool AuthConfigFactory::BasicCredPlace::operator<(const BasicCredPlace& other) const noexcept
{
  // The two paths have swapped sides, which reverses the order of paths alone: on one host and
  // port "/a/b/" sorts before "/a/". findBasicCred() depends on this.
  return std::tie(host, port, other.path) < std::tie(other.host, other.port, path);
}

AuthConfigFactory::AuthConfigFactory() = default;

AuthConfigFactory::~AuthConfigFactory() = default;

void AuthConfigFactory::setNetrc(std::unique_ptr<Netrc> netrc)
{
  netrc_ = std::move(netrc);
}

std::optional<AuthConfig> AuthConfigFactory::createAuthConfig(const Request& request,
                                                              const Option& option)
{
  const std::string& scheme = request.getProtocol();
  if (scheme == "http" || scheme == "https") {
    return createHttpAuthConfig(request, option);
  }
  if (scheme == "ftp" || scheme == "sftp") {
    return createFtpAuthConfig(request, option);
  }
  return std::nullopt;
}

bool AuthConfigFactory::activateBasicCred(const std::string& host, uint16_t port,
                                          std::string_view path, const Option& option)
{
  BasicCredPlace place(host, port, path);
  // A credential that already covers the directory is kept, and the options and .netrc are not
  // consulted again.
  if (findBasicCred(place)) {
    return true;
  }
  auto credentials = resolveHttpAuthConfig(host, option);
  // A .netrc entry without a login yields an empty user, which is not stored.
  if (!credentials || credentials->user.empty()) {
    return false;
  }
  basicCreds_.emplace(std::move(place), std::move(*credentials));
  return true;
}

std::optional<AuthConfig> AuthConfigFactory::createHttpAuthConfig(const Request& request,
                                                                  const Option& option)
{
  auto fromUri = AuthConfig::create(request.getUsername(), request.getPassword());
  if (!option.getAsBool(PREF_HTTP_AUTH_CHALLENGE)) {
    return fromUri ? fromUri : resolveHttpAuthConfig(request.getHost(), option);
  }
  const BasicCredPlace place(request.getHost(), request.getPort(), request.getDir());
  // Credentials in a URI replace those stored for exactly this directory. Later requests at or
  // below it get them even when their own URI has none.
  if (fromUri) {
    basicCreds_.insert_or_assign(place, std::move(*fromUri));
  }
  return findBasicCred(place);
}

AuthConfig AuthConfigFactory::createFtpAuthConfig(const Request& request,
                                                  const Option& option) const
{
  const Authenticator* const entry = findNetrcAuthenticator(request.getHost(), option);
  if (const std::string& user = request.getUsername(); !user.empty()) {
    if (request.hasPassword()) {
      return {user, request.getPassword()};
    }
    // The .netrc password is used only if it belongs to the user that the URI names; otherwise it
    // would be sent with another login.
    const bool netrcKnowsUser = entry != nullptr && entry->login == user;
    return {user, netrcKnowsUser ? entry->password : option.get(PREF_FTP_PASSWD)};
  }
  if (!option.blank(PREF_FTP_USER)) {
    return {option.get(PREF_FTP_USER), option.get(PREF_FTP_PASSWD)};
  }
  if (entry != nullptr) {
    return {entry->login, entry->password};
  }
  return {std::string(AUTH_DEFAULT_USER), anonymousPassword_};
}

std::optional<AuthConfig> AuthConfigFactory::resolveHttpAuthConfig(std::string_view host,
                                                                   const Option& option) const
{
  if (!option.blank(PREF_HTTP_USER)) {
    return AuthConfig{option.get(PREF_HTTP_USER), option.get(PREF_HTTP_PASSWD)};
  }
  // The `default` entry is meant for FTP; it must not be sent to every web server.
  const Authenticator* const entry = findNetrcAuthenticator(host, option);
  if (entry == nullptr || entry->isDefault()) {
    return std::nullopt;
  }
  return AuthConfig{entry->login, entry->password};
}

// The result points into `netrc_`, so it must not be kept across setNetrc(). It is null when no
// .netrc is set, the option turns it off or no entry matches.
const Authenticator* AuthConfigFactory::findNetrcAuthenticator(std::string_view host,
                                                               const Option& option) const
{
  return netrc_ && !option.getAsBool(PREF_NO_NETRC) ? netrc_->findAuthenticator(host) : nullptr;
}

std::optional<AuthConfig> AuthConfigFactory::findBasicCred(const BasicCredPlace& place) const
{
  // Starts past the paths that sort before `place`, none of which can be a prefix of it. Longer
  // prefixes come before shorter ones, so the first hit is the innermost directory. For "/a/b/", a
  // stored "/a/b/c/" is skipped and "/a/" is found.
  for (auto entry = basicCreds_.lower_bound(place); entry != basicCreds_.end(); ++entry) {
    const auto& [stored, credentials] = *entry;
    if (stored.host != place.host || stored.port != place.port) {
      break;
    }
    if (place.path.starts_with(stored.path)) {
      return credentials;
    }
  }
  return std::nullopt;
}

} // namespace korvo
