/*
 * Cuts, compares and checks text byte by byte. The split functions share splitAt(), whose Token
 * type decides whether tokens are copies or point into the text, and nextParam() applies divide()
 * twice, first to the list and then to the parameter. Case is folded one byte at a time, so
 * lengths do not change. For UTF-8, isWellFormedUtf8() steps from character to character as
 * measured by a table of byte forms, and isUtf8() also refuses most control characters.
 */
#include "core/text/strings.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace korvo {

const std::string KVSTR::NIL;

} // namespace korvo

namespace korvo::util {

namespace {

template <typename Token>
std::vector<Token> splitAt(std::string_view text, std::string_view delimiters, SplitOptions options)
{
  std::vector<Token> tokens;
  while (true) {
    const size_t end = text.find_first_of(delimiters);
    const std::string_view token =
        options.strip ? stripIter(text.substr(0, end)) : text.substr(0, end);
    // Stripping comes first, so a token of white space alone counts as empty then. Text that ends
    // with a delimiter gets one more round on "", so "a," yields "a" and "" when empty tokens are
    // kept.
    if (options.allowEmpty || !token.empty()) {
      tokens.emplace_back(token);
    }
    if (end == std::string_view::npos) {
      return tokens;
    }
    text.remove_prefix(end + 1);
  }
}

struct ByteRange {
  uint8_t first;
  uint8_t last;

  [[nodiscard]] constexpr bool contains(char c) const
  {
    // char may be signed, and then 0x80 and above would compare as negative numbers.
    return first <= static_cast<uint8_t>(c) && static_cast<uint8_t>(c) <= last;
  }
};

constexpr ByteRange ASCII{0x00, 0x7F};
constexpr ByteRange CONTINUATION{0x80, 0xBF};

// The multi-byte forms of RFC 3629: nothing overlong, no surrogate, nothing above U+10FFFF.
constexpr struct {
  ByteRange lead;
  // The lead byte decides which second bytes are allowed: E0 80 would be overlong, ED A0 starts a
  // surrogate, and F4 90 lies above U+10FFFF. Later bytes need only be CONTINUATION.
  ByteRange second;
  size_t length;
} UTF8_FORMS[] = {
    {{0xC2, 0xDF}, CONTINUATION, 2}, {{0xE0, 0xE0}, {0xA0, 0xBF}, 3},
    {{0xE1, 0xEC}, CONTINUATION, 3}, {{0xED, 0xED}, {0x80, 0x9F}, 3},
    {{0xEE, 0xEF}, CONTINUATION, 3}, {{0xF0, 0xF0}, {0x90, 0xBF}, 4},
    {{0xF1, 0xF3}, CONTINUATION, 4}, {{0xF4, 0xF4}, {0x80, 0x8F}, 4},
};

/// The length of the character that a non-empty text begins with; 0 when it is malformed.
size_t utf8CharacterLength(std::string_view text)
{
  if (ASCII.contains(text[0])) {
    return 1;
  }
  for (const auto& form : UTF8_FORMS) {
    // The length is tested before text[1] is read, so a character cut off by the end of the text
    // counts as malformed.
    if (form.lead.contains(text[0]) && text.size() >= form.length &&
        form.second.contains(text[1]) &&
        std::ranges::all_of(text.substr(2, form.length - 2),
                            [](char c) { return CONTINUATION.contains(c); })) {
      return form.length;
    }
  }
  return 0;
}

} // namespace

std::string_view stripIter(std::string_view text, std::string_view set) noexcept
{
  const auto isStripped = [set](char c) { return c == '\0' || isOneOf(c, set); };
  while (!text.empty() && isStripped(text.front())) {
    text.remove_prefix(1);
  }
  while (!text.empty() && isStripped(text.back())) {
    text.remove_suffix(1);
  }
  return text;
}

std::string strip(std::string_view text, std::string_view set)
{
  return std::string(stripIter(text, set));
}

std::vector<std::string> split(std::string_view text, char delimiter, SplitOptions options)
{
  return splitAt<std::string>(text, {&delimiter, 1}, options);
}

std::vector<std::string_view> splitIter(std::string_view text, char delimiter, SplitOptions options)
{
  return splitIterM(text, {&delimiter, 1}, options);
}

std::vector<std::string_view> splitIterM(std::string_view text, std::string_view delimiters,
                                         SplitOptions options)
{
  return splitAt<std::string_view>(text, delimiters, options);
}

std::pair<std::string_view, std::string_view> divide(std::string_view text, char delimiter,
                                                     bool strip) noexcept
{
  const std::string_view before = text.substr(0, text.find(delimiter));
  // Without a delimiter, size() + 1 would lie past the end, where substr() throws, and in a
  // noexcept function that ends the program. "a=b=c" gives "a" and "b=c".
  const std::string_view after = text.substr(std::min(before.size() + 1, text.size()));
  return strip ? std::pair(stripIter(before), stripIter(after)) : std::pair(before, after);
}

std::optional<Param> nextParam(std::string_view& rest, char delimiter) noexcept
{
  while (!rest.empty()) {
    const auto [param, after] = divide(rest, delimiter, false);
    // `rest` moves on before the name is tested, so a nameless parameter such as "=x" is consumed
    // and the loop comes to an end.
    rest = after;
    if (const auto [name, value] = divide(param, '='); !name.empty()) {
      return Param{name, value};
    }
  }
  return std::nullopt;
}

bool strieq(std::string_view a, std::string_view b) noexcept
{
  return std::ranges::equal(a, b, {}, toLowerChar, toLowerChar);
}

bool istartsWith(std::string_view text, std::string_view prefix) noexcept
{
  return strieq(text.substr(0, prefix.size()), prefix);
}

bool iendsWith(std::string_view text, std::string_view suffix) noexcept
{
  // The sizes are compared first because the subtraction would wrap around for a shorter text.
  return text.size() >= suffix.size() && strieq(text.substr(text.size() - suffix.size()), suffix);
}

std::string replace(std::string_view target, std::string_view search, std::string_view replacement)
{
  std::string result;
  size_t found = 0;
  // An empty `search` would be found at 0 for ever. Replacements are not searched again: "aaa"
  // with "aa" replaced by "a" gives "aa".
  while (!search.empty() && (found = target.find(search)) != std::string_view::npos) {
    result.append(target.substr(0, found)).append(replacement);
    target.remove_prefix(found + search.size());
  }
  result += target;
  return result;
}

void uppercase(std::string& text) noexcept
{
  std::ranges::transform(text, text.begin(), toUpperChar);
}

void lowercase(std::string& text) noexcept
{
  std::ranges::transform(text, text.begin(), toLowerChar);
}

std::string toUpper(std::string_view text)
{
  std::string result(text);
  uppercase(result);
  return result;
}

std::string toLower(std::string_view text)
{
  std::string result(text);
  lowercase(result);
  return result;
}

bool isUtf8(std::string_view text) noexcept
{
  const auto isForbidden = [](char c) { return isControl(c) && !isOneOf(c, "\b\t\n\f\r"); };
  return std::ranges::none_of(text, isForbidden) && isWellFormedUtf8(text);
}

bool isWellFormedUtf8(std::string_view text) noexcept
{
  while (!text.empty()) {
    const size_t length = utf8CharacterLength(text);
    if (length == 0) {
      return false;
    }
    text.remove_prefix(length);
  }
  return true;
}

std::string makeString(const char* text)
{
  return text != nullptr ? text : "";
}

std::string safeStrerror(int errNum)
{
  return makeString(std::strerror(errNum));
}

} // namespace korvo::util
