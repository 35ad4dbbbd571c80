/*
 * Formats a cookie for a request or a cookie file, and decides whether a request may carry it.
 */
#include "http/cookie/Cookie.h"

#include <array>

#include "core/text/strings.h"
#include "http/cookie/cookie_helper.h"

namespace korvo {

std::string Cookie::toString() const
{
  return name + '=' + value;
}

// A cookie of example.org that also goes to subdomains is written with .example.org and TRUE. A
// session cookie gets the expiry 0, which NsCookieParser reads back as a session.
std::string Cookie::toNsCookieFormat() const
{
  const auto flag = [](bool set) { return set ? "TRUE" : "FALSE"; };
  const std::array<std::string, 7> fields{hostOnly ? domain : '.' + domain,
                                          flag(!hostOnly),
                                          path,
                                          flag(secure),
                                          std::to_string(persistent ? expiryTime : 0),
                                          name,
                                          value};
  return strjoin(fields, "\t");
}

bool Cookie::match(std::string_view requestHost, std::string_view requestPath, int64_t now,
                   bool secureRequest) const
{
  return (secureRequest || !secure) && !isExpired(now) && cookie::pathMatch(requestPath, path) &&
         (hostOnly ? requestHost == domain : cookie::domainMatch(requestHost, domain));
}

} // namespace korvo
