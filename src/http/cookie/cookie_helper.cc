/*
 * Turns a Set-Cookie value into a Cookie and holds the host, path and date rules that go with it.
 * parse() splits off the name and value, hands the attributes one by one to an Attributes object,
 * and checks the domain against the request host before it fills the Cookie. parseDate() offers
 * the tokens of a date to the time, day, month and year readers in turn. No state outlives a call,
 * and malformed input comes back as an empty optional.
 */
#include "http/cookie/cookie_helper.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>

#include "core/address/address.h"
#include "core/arithmetic.h"
#include "core/text/chars.h"
#include "core/text/strings.h"

namespace korvo::cookie {

namespace {

// The colon is not among them, so "08:49:37" stays one token for leadingTime().
constexpr std::string_view DATE_DELIMITERS = "\t !\"#$%&'()*+,-./;<=>?@[\\]^_`{|}~";
constexpr std::array<std::string_view, 12> MONTH{"jan", "feb", "mar", "apr", "may", "jun",
                                                 "jul", "aug", "sep", "oct", "nov", "dec"};
constexpr int FIRST_YEAR = 1601;

/// Takes the digits off the front of `text`; none unless there are 1 to `maxDigits`.
std::optional<int> takeNumber(std::string_view& text, size_t maxDigits)
{
  // The whole run of digits is measured before any is taken: "1994" with a limit of 2 gives none,
  // not 19, and `text` stays as it was.
  const std::string_view digits(text.begin(), std::ranges::find_if_not(text, util::isDigit));
  if (digits.empty() || digits.size() > maxDigits) {
    return std::nullopt;
  }
  int number = 0;
  std::from_chars(digits.begin(), digits.end(), number);
  text.remove_prefix(digits.size());
  return number;
}

std::optional<int> leadingNumber(std::string_view token, size_t maxDigits)
{
  // `token` is a copy, so the caller can offer the same token to the next reader. What follows the
  // digits is ignored: "06th" gives 6.
  return takeNumber(token, maxDigits);
}

/// Hour, minute and second.
using TimeOfDay = std::array<int, 3>;

std::optional<TimeOfDay> leadingTime(std::string_view token)
{
  TimeOfDay time{};
  for (size_t i = 0; i < time.size(); ++i) {
    if (i > 0) {
      // "8:49:37" gives 8, 49 and 37, while "08:49" fails here for want of a third number. Ranges
      // are left to parseDate().
      if (!token.starts_with(':')) {
        return std::nullopt;
      }
      token.remove_prefix(1);
    }
    const auto number = takeNumber(token, 2);
    if (!number) {
      return std::nullopt;
    }
    time[i] = *number;
  }
  return time;
}

std::optional<int> leadingMonth(std::string_view token)
{
  const auto* const month = std::ranges::find_if(
      MONTH, [token](std::string_view name) { return util::istartsWith(token, name); });
  if (month == MONTH.end()) {
    return std::nullopt;
  }
  // The table counts from 0 and the calendar from 1: "November" matches "nov" at index 10 and
  // gives 11.
  return static_cast<int>(month - MONTH.begin()) + 1;
}

/// True when `part` was still open and `candidate` fills it.
template <typename T>
bool fill(std::optional<T>& part, const std::optional<T>& candidate)
{
  if (part || !candidate) {
    return false;
  }
  part = candidate;
  return true;
}

int fullYear(int year)
{
  // 37 becomes 2037 and 94 becomes 1994; from 100 on the year is kept.
  if (year < 70) {
    return year + 2000;
  }
  return year < 100 ? year + 1900 : year;
}

std::optional<int64_t> parseMaxAge(std::string_view text, int64_t creationTime)
{
  int64_t seconds = 0;
  const auto [end, error] = std::from_chars(text.begin(), text.end(), seconds);
  // The text must be a number to its end. "60s" stops early and a value beyond 64 bits sets
  // `error`; both give none, which makes parse() drop the cookie.
  if (error != std::errc() || end != text.end()) {
    return std::nullopt;
  }
  if (seconds <= 0) {
    return 0;
  }
  const int64_t expiry = saturatingAdd(creationTime, seconds);
  return expiry < 0 ? Cookie::NEVER : expiry;
}

// A repeated attribute replaces the earlier value, while the two flags stay set once they are. The
// views own nothing; parse() copies them into the Cookie.
struct Attributes {
  std::optional<int64_t> expires;
  std::optional<int64_t> maxAgeExpiry;
  std::string_view domain;
  std::string_view path;
  bool secure = false;
  bool httpOnly = false;

  /// False when the attribute spoils the cookie.
  bool add(const util::Param& attribute, int64_t creationTime)
  {
    const auto is = [&](std::string_view name) { return util::strieq(attribute.name, name); };
    if (is("expires")) {
      expires = parseDate(attribute.value);
      return expires.has_value();
    }
    if (is("max-age")) {
      maxAgeExpiry = parseMaxAge(attribute.value, creationTime);
      return maxAgeExpiry.has_value();
    }
    if (is("domain")) {
      domain = withoutLeadingDots(attribute.value);
      return !domain.empty();
    }
    if (is("path")) {
      path = attribute.value;
    }
    // Unknown names get here too; they change nothing and do not spoil the cookie.
    secure = secure || is("secure");
    httpOnly = httpOnly || is("httponly");
    return true;
  }
};

} // namespace

std::string canonicalizeHost(std::string_view host)
{
  return util::toLower(host);
}

std::string_view withoutLeadingDots(std::string_view domain) noexcept
{
  // An empty domain, or one of dots alone, gives npos. It is cut to the size because substr()
  // throws beyond that.
  return domain.substr(std::min(domain.find_first_not_of('.'), domain.size()));
}

bool domainMatch(std::string_view requestHost, std::string_view domain)
{
  // A host that ends with an unequal domain is longer, so the index is in range. The dot keeps
  // "myshop.test" out of "shop.test"; a numeric host matches only itself.
  return requestHost == domain || (requestHost.ends_with(domain) &&
                                   requestHost[requestHost.size() - domain.size() - 1] == '.' &&
                                   !util::isNumericHost(requestHost));
}

bool pathMatch(std::string_view requestPath, std::string_view path) noexcept
{
  // "/docs" covers "/docs/a" but not "/docsets". An unequal path with this prefix has at least one
  // more character to look at.
  return requestPath == path || (requestPath.starts_with(path) &&
                                 (path.ends_with('/') || requestPath[path.size()] == '/'));
}

std::optional<int64_t> parseDate(std::string_view text)
{
  std::optional<TimeOfDay> time;
  std::optional<int> day;
  std::optional<int> month;
  std::optional<int> year;
  for (const std::string_view token : util::splitIterM(text, DATE_DELIMITERS)) {
    // The first open part that fits takes the token. In "06 Nov 94", 06 becomes the day, so 94
    // finds that taken and ends up as the year.
    if (!fill(time, leadingTime(token)) && !fill(day, leadingNumber(token, 2)) &&
        !fill(month, leadingMonth(token))) {
      fill(year, leadingNumber(token, 4));
    }
  }
  if (!time || !day || !month || !year) {
    return std::nullopt;
  }

  using namespace std::chrono;
  const auto [hour, minute, second] = *time;
  const year_month_day date = std::chrono::year(fullYear(*year)) / *month / *day;
  // ok() refuses days such as 30 February. The time needs its own limits, since hour 25 would
  // simply run into the next day.
  if (!date.ok() || fullYear(*year) < FIRST_YEAR || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  const sys_seconds instant = sys_days(date) + hours(hour) + minutes(minute) + seconds(second);
  return instant.time_since_epoch().count();
}

std::optional<Cookie> parse(std::string_view setCookie, std::string_view requestHost,
                            std::string_view defaultPath, int64_t creationTime)
{
  auto [pair, rest] = util::divide(setCookie, ';');
  const auto [name, value] = util::divide(pair, '=');
  // "abc=" is a cookie with an empty value, but "abc" is none, so the '=' is looked for
  // separately.
  if (name.empty() || pair.find('=') == std::string_view::npos) {
    return std::nullopt;
  }

  Attributes attributes;
  while (const auto attribute = util::nextParam(rest, ';')) {
    if (!attributes.add(*attribute, creationTime)) {
      return std::nullopt;
    }
  }

  const std::string host = canonicalizeHost(requestHost);
  const bool hasDomain = !attributes.domain.empty();
  if (hasDomain && !domainMatch(host, attributes.domain)) {
    return std::nullopt;
  }
  // Max-Age beats Expires in whichever order they came. With neither, the cookie is not
  // persistent.
  const auto expiry = attributes.maxAgeExpiry ? attributes.maxAgeExpiry : attributes.expires;
  return Cookie{
      .name = std::string(name),
      .value = util::strip(value, "\""),
      .domain = hasDomain ? std::string(attributes.domain) : host,
      .path = std::string(goodPath(attributes.path) ? attributes.path : defaultPath),
      .expiryTime = expiry.value_or(Cookie::NEVER),
      .creationTime = creationTime,
      .lastAccessTime = creationTime,
      .persistent = expiry.has_value(),
      .hostOnly = !hasDomain || util::isNumericHost(host),
      .secure = attributes.secure,
      .httpOnly = attributes.httpOnly,
  };
}

} // namespace korvo::cookie
