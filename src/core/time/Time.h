#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvo {

/// A point on the calendar, such as a file's modification time. It can jump with the system's
/// clock: measure intervals with Timer. Holds any 64-bit count of seconds exactly.
class Time {
public:
  /// Now.
  Time() noexcept { reset(); }
  explicit constexpr Time(int64_t secondsFromEpoch) noexcept : seconds_(secondsFromEpoch) {}

  /// The time that stands for "unknown": bad(), at 0 seconds.
  [[nodiscard]] static constexpr Time null() noexcept
  {
    Time time(0);
    time.good_ = false;
    return time;
  }

  [[nodiscard]] constexpr bool good() const noexcept { return good_; }
  [[nodiscard]] constexpr bool bad() const noexcept { return !good_; }

  /// Sets this to now.
  void reset() noexcept;

  [[nodiscard]] constexpr int64_t getTimeFromEpoch() const noexcept { return seconds_; }
  constexpr void setTimeFromEpoch(int64_t seconds) noexcept { *this = Time(seconds); }

  /// `other` (or now) minus this: negative when it is earlier, and saturating at some 292 years.
  [[nodiscard]] std::chrono::nanoseconds difference(const Time& other = Time()) const noexcept;

  friend constexpr auto operator<=>(const Time&, const Time&) = default;

  /// "Sun, 06 Nov 1994 08:49:37 GMT", in every locale.
  [[nodiscard]] std::string toHTTPDate() const;

  // The parsers read UTC in the C locale, and return null() unless the whole text fits.

  /// Any of the five forms below.
  [[nodiscard]] static Time parseHTTPDate(std::string_view text);
  [[nodiscard]] static Time parseRFC1123(std::string_view text);
  [[nodiscard]] static Time parseRFC1123Alt(std::string_view text);
  [[nodiscard]] static Time parseRFC850(std::string_view text);
  [[nodiscard]] static Time parseAsctime(std::string_view text);
  [[nodiscard]] static Time parseRFC850Ext(std::string_view text);
  /// `format` is as for strptime.
  [[nodiscard]] static Time parse(std::string_view text, const char* format);

private:
  int64_t seconds_ = 0;
  int32_t nanoseconds_ = 0;
  bool good_ = true;
};

} // namespace korvo
