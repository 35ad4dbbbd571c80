/*
 * Converts numbers, sizes and ranges to and from text in the C locale, so the user's language
 * cannot change a decimal point. parseLLIntNoThrow() does the integer parsing: the 32-bit parsers
 * narrow its result, and the size and range readers build on them. The NoThrow functions report
 * bad text as nullopt, while the size and range readers throw DlAbortEx. For output, itos() leaves
 * the digits and their grouping to uitos().
 */
#include "core/text/numbers.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <iterator>
#include <limits>

#include "core/Exception.h"
#include "core/bytes.h"
#include "core/text/c_locale.h"
#include "core/text/fmt.h"
#include "core/text/strings.h"

namespace korvo::util {

namespace {

constexpr int32_t INT32_LARGEST = std::numeric_limits<int32_t>::max();

bool isBlank(std::string_view text)
{
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

template <typename T>
std::optional<T> narrowed(std::optional<int64_t> value)
{
  // Both types share the upper bound of int32_t, so "2147483648" is refused for uint32_t as well.
  // The lower bound is the type's own: 0 for uint32_t, which refuses "-1".
  if (!value || *value < std::numeric_limits<T>::min() || *value > INT32_LARGEST) {
    return std::nullopt;
  }
  return static_cast<T>(*value);
}

/// One end of the range `item`. The largest value is refused: a half-open segment cannot hold it.
int32_t parseRangeEnd(std::string_view text, const std::string& item)
{
  const std::optional<int32_t> value = parseIntNoThrow(text);
  if (!value || *value == INT32_LARGEST) {
    throw DlAbortEx(fmt("Bad range %s", item.c_str()));
  }
  return *value;
}

} // namespace

std::optional<int32_t> parseIntNoThrow(std::string_view text, int base)
{
  return narrowed<int32_t>(parseLLIntNoThrow(text, base));
}

std::optional<uint32_t> parseUIntNoThrow(std::string_view text, int base)
{
  return narrowed<uint32_t>(parseLLIntNoThrow(text, base));
}

std::optional<int64_t> parseLLIntNoThrow(std::string_view text, int base)
{
  // strtoll needs a terminating NUL, which a view need not have. Offsets are the same in the copy:
  // for "12 " the rest is " " and the value 12, for "12k" it is "k" and there is no value.
  const std::string terminated(text);
  char* end = nullptr;
  // strtoll does not clear errno on success, so an old ERANGE would refuse a good number.
  errno = 0;
  const int64_t value = strtoll_l(terminated.c_str(), &end, base, cLocale());
  const std::string_view rest = text.substr(static_cast<size_t>(end - terminated.c_str()));
  if (text.empty() || errno == ERANGE || (*end != '\0' && !isBlank(rest))) {
    return std::nullopt;
  }
  return value;
}

std::optional<double> parseDoubleNoThrow(std::string_view text)
{
  const std::string terminated(text);
  char* end = nullptr;
  errno = 0;
  const double value = strtod_l(terminated.c_str(), &end, cLocale());
  const std::string_view rest = text.substr(static_cast<size_t>(end - terminated.c_str()));
  if (text.empty() || errno == ERANGE || !isBlank(rest)) {
    return std::nullopt;
  }
  return value;
}

double parseLeadingDouble(const std::string& text)
{
  return strtod_l(text.c_str(), nullptr, cLocale());
}

std::string itos(int64_t value, bool comma)
{
  // Negating as unsigned is defined for the smallest value too: -9223372036854775808 has the bits
  // of 2^63, whose negation is 2^63 again.
  const auto bits = static_cast<uint64_t>(value);
  return value < 0 ? '-' + uitos(-bits, comma) : uitos(bits, comma);
}

std::string uitos(uint64_t value, bool comma)
{
  constexpr size_t GROUP = 3;
  std::string text = std::to_string(value);
  // Goes from right to left, so that an insertion does not shift the places still to come:
  // "1234567", "1234,567", "1,234,567".
  for (size_t end = text.size(); comma && end > GROUP; end -= GROUP) {
    text.insert(end - GROUP, 1, ',');
  }
  return text;
}

std::string formatFixed(double value, int decimals)
{
  // A sign, the digits of the largest double, and the point.
  constexpr int LONGEST_WHOLE_PART = std::numeric_limits<double>::max_exponent10 + 3;
  // Besides the decimals that is 308 + 3 = 311 characters: 1 sign, 309 digits, 1 point. to_chars
  // writes no NUL, so its end pointer gives the length.
  std::string text(static_cast<size_t>(LONGEST_WHOLE_PART + decimals), '\0');
  char* const first = text.data();
  return {first,
          std::to_chars(first, first + text.size(), value, std::chars_format::fixed, decimals).ptr};
}

std::string abbrevSize(int64_t size)
{
  constexpr const char* UNITS[] = {"", "Ki", "Mi", "Gi"};
  // From nine tenths of a unit on, "0.9Mi" is shorter than "1,000Ki".
  constexpr int64_t NEARLY_NEXT_UNIT = 922;
  size_t unit = 0;
  int64_t remainder = 0;
  // 1536 becomes 1 with remainder 512, and 5120 / 1024 gives "1.5Ki"; 1000 becomes 0 with
  // remainder 1000, thus "0.9Ki". The tenth is cut, not rounded, and only the last division's
  // remainder counts.
  for (; size >= NEARLY_NEXT_UNIT && unit + 1 < std::size(UNITS); ++unit) {
    remainder = size % 1_KiB;
    size /= 1_KiB;
  }
  std::string text = itos(size, true);
  if (unit > 0 && size < 10) {
    text += '.' + itos(remainder * 10 / 1_KiB);
  }
  return text + UNITS[unit];
}

std::string secfmt(int64_t seconds)
{
  std::string text;
  if (seconds >= 3600) {
    text += itos(seconds / 3600) + 'h';
    seconds %= 3600;
  }
  if (seconds >= 60) {
    text += itos(seconds / 60) + 'm';
    seconds %= 60;
  }
  if (seconds != 0 || text.empty()) {
    text += itos(seconds) + 's';
  }
  return text;
}

int64_t getRealSize(std::string_view text)
{
  const size_t unit = text.find_first_of("KMkm");
  int64_t multiplier = 1;
  if (unit != std::string_view::npos) {
    multiplier = toLowerChar(text[unit]) == 'k' ? 1_KiB : 1_MiB;
  }
  const std::optional<int64_t> count = parseLLIntNoThrow(text.substr(0, unit));
  if (!count || *count < 0) {
    throw DlAbortEx(fmt("Bad or negative value detected: %s", std::string(text).c_str()));
  }
  // Dividing the limit finds an overflow without causing one.
  if (*count > std::numeric_limits<int64_t>::max() / multiplier) {
    throw DlAbortEx(fmt(_("Failed to convert string into value: %s"), "overflow/underflow"));
  }
  return *count * multiplier;
}

SegList<int> parseIntSegments(std::string_view text)
{
  SegList<int> segments;
  for (const std::string& item : split(text, ',')) {
    const auto [low, high] = divide(item, '-', false);
    const bool isRange = low.size() < item.size();
    if (isRange && (low.empty() || high.empty())) {
      throw DlAbortEx(fmt(_("Incomplete range specified. %s"), item.c_str()));
    }
    const int32_t first = parseRangeEnd(low, item);
    // The end is exclusive: "1-5" adds 1 to 6, and "8" adds 8 to 9.
    segments.add(first, (isRange ? parseRangeEnd(high, item) : first) + 1);
  }
  return segments;
}

PrioritizedSizes parsePrioritizedSizes(std::string_view text, int64_t defaultSize)
{
  PrioritizedSizes sizes;
  for (const std::string& item : split(text, ',', {.strip = true})) {
    const auto [end, size] = divide(item, '=', false);
    if (end != "head" && end != "tail") {
      throw DlAbortEx(fmt("Unrecognized token %s", item.c_str()));
    }
    int64_t& largest = end == "head" ? sizes.head : sizes.tail;
    // Without "=", divide() returns the whole item as `end`. With the usual default,
    // "head,head=2M" compares 1048576 with 2097152 and keeps the latter. "head=" differs from its
    // `end`, so its empty size throws in getRealSize().
    largest = std::max(largest, end == item ? defaultSize : getRealSize(size));
  }
  return sizes;
}

} // namespace korvo::util
