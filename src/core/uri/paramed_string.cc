#include "core/uri/paramed_string.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/Exception.h"
#include "core/arithmetic.h"
#include "core/text/chars.h"
#include "core/text/numbers.h"
#include "core/text/strings.h"

namespace korvo::paramed_string {

namespace {

constexpr size_t NONE = std::string_view::npos;
constexpr size_t MAX_LOOP_VALUE = 65535;

[[noreturn]] void throwRangeOverflow()
{
  throw DlAbortEx("Loop range overflow.");
}

/// Digits that follow one another in ASCII.
struct Numerals {
  char zero;
  size_t base;

  [[nodiscard]] bool spell(std::string_view text) const
  {
    return !text.empty() && std::ranges::all_of(text, [this](char c) {
      return c >= zero && static_cast<size_t>(c - zero) < base;
    });
  }
};

constexpr Numerals DECIMAL = {'0', 10};
constexpr Numerals LOWER_CASE = {'a', 26};
constexpr Numerals UPPER_CASE = {'A', 26};

size_t readNumber(std::string_view text, Numerals numerals)
{
  size_t value = 0;
  for (const char c : text) {
    value = value * numerals.base + static_cast<size_t>(c - numerals.zero);
    if (value > MAX_LOOP_VALUE) {
      throwRangeOverflow();
    }
  }
  return value;
}

void appendNumber(std::string& out, size_t value, Numerals numerals, size_t width)
{
  const size_t begin = out.size();
  do {
    out += static_cast<char>(numerals.zero + static_cast<int>(value % numerals.base));
    value /= numerals.base;
  } while (value > 0 || out.size() - begin < width);
  std::reverse(out.begin() + static_cast<ptrdiff_t>(begin), out.end());
}

/// A stretch of the pattern: plain text or a choice, which list their texts, or else a loop.
struct Group {
  size_t count = 0;
  std::vector<std::string_view> texts{};
  size_t first = 0;
  size_t step = 1;
  size_t width = 0;
  Numerals numerals = DECIMAL;

  void appendTo(std::string& out, size_t index) const
  {
    if (texts.empty()) {
      appendNumber(out, first + index * step, numerals, width);
    } else {
      out += texts[index];
    }
  }
};

Group listOf(std::vector<std::string_view> texts)
{
  const size_t count = texts.size();
  return {.count = count, .texts = std::move(texts)};
}

size_t parseStep(std::string_view text)
{
  const uint32_t step = util::parseUIntNoThrow(text).value_or(0);
  if (step == 0) {
    throw DlAbortEx("A step count must be a positive number.");
  }
  if (step > MAX_LOOP_VALUE) {
    throw DlAbortEx("Loop step overflow.");
  }
  return step;
}

Numerals chooseNumerals(std::string_view from, std::string_view to)
{
  for (const Numerals numerals : {DECIMAL, LOWER_CASE, UPPER_CASE}) {
    if (numerals.spell(from) && numerals.spell(to)) {
      return numerals;
    }
  }
  throw DlAbortEx("Invalid loop range.");
}

Group parseLoop(std::string_view text)
{
  const size_t colon = text.find(':');
  const size_t step = colon == NONE ? 1 : parseStep(text.substr(colon + 1));

  const std::string_view range = text.substr(0, colon);
  const auto [from, to] = util::divide(range, '-', false);
  const bool unreadable = DECIMAL.spell(from) && DECIMAL.spell(to) &&
                          !(util::parseUIntNoThrow(from) && util::parseUIntNoThrow(to));
  if (range.find('-') == NONE || unreadable) {
    throw DlAbortEx("Loop range missing.");
  }
  const Numerals numerals = chooseNumerals(from, to);
  const size_t first = readNumber(from, numerals);
  const size_t last = readNumber(to, numerals);
  if (last < first) {
    return listOf({""});
  }
  return {.count = (last - first) / step + 1,
          .first = first,
          .step = step,
          .width = from.size() == to.size() ? from.size() : 0,
          .numerals = numerals};
}

/// Takes a bracketed group off the front of `pattern` and returns its inside.
std::string_view takeInside(std::string_view& pattern, char closer, const char* missing)
{
  const size_t end = pattern.find(closer);
  if (end == NONE) {
    throw DlAbortEx(missing);
  }
  return std::exchange(pattern, pattern.substr(end + 1)).substr(1, end - 1);
}

Group takeGroup(std::string_view& pattern)
{
  if (pattern.starts_with('{')) {
    const auto inside = takeInside(pattern, '}', "Missing '}' in the parameterized string.");
    return listOf(util::splitIter(inside, ',', {.strip = true}));
  }
  if (pattern.starts_with('[')) {
    return parseLoop(takeInside(pattern, ']', "Missing ']' in the parameterized string."));
  }
  const std::string_view plain = pattern.substr(0, pattern.find_first_of("{["));
  pattern.remove_prefix(plain.size());
  return listOf({plain});
}

} // namespace

std::vector<std::string> expand(std::string_view pattern)
{
  std::vector<Group> groups;
  size_t total = 1;
  while (!pattern.empty()) {
    total = saturatingMul(total, groups.emplace_back(takeGroup(pattern)).count);
  }
  if (total > MAX_RESULTS) {
    throwRangeOverflow();
  }

  std::vector<std::string> results(total);
  for (size_t number = 0; number < total; ++number) {
    // A result's number spells its choices, each group being one digit with a base of its own.
    size_t weight = total;
    for (const Group& group : groups) {
      weight /= group.count;
      group.appendTo(results[number], number / weight % group.count);
    }
  }
  if (total == 1 && results.front().empty()) {
    results.clear();
  }
  return results;
}

} // namespace korvo::paramed_string
