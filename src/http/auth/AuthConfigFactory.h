#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "http/auth/AuthConfig.h"

namespace korvo {

class Netrc;
class Option;
class Request;
struct Authenticator;

/// Chooses the credentials of each request: from its URI, the options, .netrc, what a server has
/// challenged for, and for FTP the anonymous login. One for each engine. Never throws or logs.
class AuthConfigFactory {
public:
  static constexpr std::string_view AUTH_DEFAULT_USER = "anonymous";
  static constexpr std::string_view AUTH_DEFAULT_PASSWD = "GUESTMAIL@";

  AuthConfigFactory();
  ~AuthConfigFactory();

  void setNetrc(std::unique_ptr<Netrc> netrc);

  /// Replaces AUTH_DEFAULT_PASSWD as the password of anonymous FTP logins.
  void setAnonymousPassword(std::string password) { anonymousPassword_ = std::move(password); }

  /// The credentials for the request's current URI. An FTP URI always has some.
  [[nodiscard]] std::optional<AuthConfig> createAuthConfig(const Request& request,
                                                           const Option& option);

  /// Answers a 401 under "http-auth-challenge": from now on, requests at or below the directory
  /// `path` carry the host's credentials. False when there are none to send.
  bool activateBasicCred(const std::string& host, uint16_t port, std::string_view path,
                         const Option& option);

private:
  /// Where a Basic credential applies. Of two nested directories the inner one sorts first.
  struct BasicCredPlace {
    BasicCredPlace(std::string placeHost, uint16_t placePort, std::string_view directory);
    bool operator<(const BasicCredPlace& other) const noexcept;

    std::string host;
    uint16_t port;
    /// Ends with "/".
    std::string path;
  };

  [[nodiscard]] std::optional<AuthConfig> createHttpAuthConfig(const Request& request,
                                                               const Option& option);
  [[nodiscard]] AuthConfig createFtpAuthConfig(const Request& request, const Option& option) const;
  [[nodiscard]] std::optional<AuthConfig> resolveHttpAuthConfig(std::string_view host,
                                                                const Option& option) const;
  [[nodiscard]] const Authenticator* findNetrcAuthenticator(std::string_view host,
                                                            const Option& option) const;
  [[nodiscard]] std::optional<AuthConfig> findBasicCred(const BasicCredPlace& place) const;

  std::unique_ptr<Netrc> netrc_;
  std::string anonymousPassword_{AUTH_DEFAULT_PASSWD};
  std::map<BasicCredPlace, AuthConfig> basicCreds_;
};

} // namespace korvo
