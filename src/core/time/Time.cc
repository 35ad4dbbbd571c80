/*
 * Reads the system's clock, and converts between seconds since the epoch and HTTP date text in
 * UTC.
 */
#include "core/time/Time.h"

#include <ctime>

#include "core/arithmetic.h"
#include "core/text/c_locale.h"

namespace korvo {

void Time::reset() noexcept
{
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  seconds_ = now.tv_sec;
  nanoseconds_ = static_cast<int32_t>(now.tv_nsec);
  good_ = true;
}

std::chrono::nanoseconds Time::difference(const Time& other) const noexcept
{
  const auto wholeSeconds =
      saturatingMul<int64_t>(saturatingSub(other.seconds_, seconds_), std::nano::den);
  // From 1.9 s to 3.1 s is 2 whole seconds plus 0.1 - 0.9, thus 1.2 s. The nanoseconds differ by
  // less than a billion either way, which fits an int.
  return std::chrono::nanoseconds(
      saturatingAdd<int64_t>(wholeSeconds, other.nanoseconds_ - nanoseconds_));
}

std::string Time::toHTTPDate() const
{
  const time_t seconds = seconds_;
  tm fields{};
  if (gmtime_r(&seconds, &fields) == nullptr) {
    return {};
  }
  char date[32];
  return {date, strftime_l(date, sizeof(date), "%a, %d %b %Y %H:%M:%S GMT", &fields, cLocale())};
}

Time Time::parseHTTPDate(std::string_view text)
{
  // parseRFC850 must come before parseRFC850Ext, whose "%Y" would take "94" for the year 94. In
  // "1994", "%y" stops after two digits, so that text fails there and is left to the last parser.
  for (const auto parser :
       {parseRFC1123, parseRFC1123Alt, parseRFC850, parseAsctime, parseRFC850Ext}) {
    if (const Time time = parser(text); time.good()) {
      return time;
    }
  }
  return null();
}

Time Time::parseRFC1123(std::string_view text)
{
  return parse(text, "%a, %d %b %Y %H:%M:%S GMT");
}

Time Time::parseRFC1123Alt(std::string_view text)
{
  return parse(text, "%a, %d %b %Y %H:%M:%S +0000");
}

Time Time::parseRFC850(std::string_view text)
{
  return parse(text, "%a, %d-%b-%y %H:%M:%S GMT");
}

Time Time::parseAsctime(std::string_view text)
{
  return parse(text, "%a %b %d %H:%M:%S %Y");
}

Time Time::parseRFC850Ext(std::string_view text)
{
  return parse(text, "%a, %d-%b-%Y %H:%M:%S GMT");
}

Time Time::parse(std::string_view text, const char* format)
{
  const std::string terminated(text);
  tm fields{};
  const char* end = strptime_l(terminated.c_str(), format, &fields, cLocale());
  // A mismatch makes strptime return null, which is unequal too. timegm reads the fields as UTC,
  // whatever the local time zone.
  return end == terminated.c_str() + terminated.size() ? Time(timegm(&fields)) : null();
}

} // namespace korvo
