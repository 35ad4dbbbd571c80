#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/text/chars.h"

// Byte-oriented string helpers. A std::string_view result points into the text that was given.

namespace korvo {

namespace KVSTR {

/// What a lookup that returns a reference gives when it finds nothing.
extern const std::string NIL;

} // namespace KVSTR

template <typename Strings>
[[nodiscard]] std::string strjoin(const Strings& strings, std::string_view separator)
{
  std::string joined;
  std::string_view before;
  for (const auto& string : strings) {
    joined.append(before).append(string);
    before = separator;
  }
  return joined;
}

} // namespace korvo

namespace korvo::util {

inline constexpr std::string_view DEFAULT_STRIP_CHARSET = "\r\n\t ";

/// The text without the characters of `set`, and NUL bytes, at its ends.
[[nodiscard]] std::string_view stripIter(std::string_view text,
                                         std::string_view set = DEFAULT_STRIP_CHARSET) noexcept;
[[nodiscard]] std::string strip(std::string_view text,
                                std::string_view set = DEFAULT_STRIP_CHARSET);

/// `split(text, ',', {.strip = true})`
struct SplitOptions {
  /// Trim white space from each token.
  bool strip = false;
  /// Keep empty tokens, so that n delimiters always give n + 1 tokens.
  bool allowEmpty = false;
};

[[nodiscard]] std::vector<std::string> split(std::string_view text, char delimiter,
                                             SplitOptions options = {});
[[nodiscard]] std::vector<std::string_view> splitIter(std::string_view text, char delimiter,
                                                      SplitOptions options = {});
/// Splits at each of the `delimiters`.
[[nodiscard]] std::vector<std::string_view>
splitIterM(std::string_view text, std::string_view delimiters, SplitOptions options = {});

/// What precedes and what follows the first delimiter; the whole text and "" when there is none.
[[nodiscard]] std::pair<std::string_view, std::string_view>
divide(std::string_view text, char delimiter, bool strip = true) noexcept;

struct Param {
  std::string_view name;
  std::string_view value;
};

/// Takes the next "name=value" or "name" off the front of a list, trimmed. Skips parameters that
/// have no name, and knows nothing of quotes.
[[nodiscard]] std::optional<Param> nextParam(std::string_view& rest, char delimiter) noexcept;

[[nodiscard]] constexpr bool startsWith(std::string_view text, std::string_view prefix) noexcept
{
  return text.starts_with(prefix);
}

[[nodiscard]] constexpr bool endsWith(std::string_view text, std::string_view suffix) noexcept
{
  return text.ends_with(suffix);
}

// These three ignore ASCII case.
[[nodiscard]] bool strieq(std::string_view a, std::string_view b) noexcept;
[[nodiscard]] bool istartsWith(std::string_view text, std::string_view prefix) noexcept;
[[nodiscard]] bool iendsWith(std::string_view text, std::string_view suffix) noexcept;

/// Replaces every occurrence, from left to right; nothing when `search` is empty.
[[nodiscard]] std::string replace(std::string_view target, std::string_view search,
                                  std::string_view replacement);

void uppercase(std::string& text) noexcept;
void lowercase(std::string& text) noexcept;
[[nodiscard]] std::string toUpper(std::string_view text);
[[nodiscard]] std::string toLower(std::string_view text);

/// Well-formed UTF-8 with no control character but backspace, tab, line feed, form feed and
/// carriage return.
[[nodiscard]] bool isUtf8(std::string_view text) noexcept;

/// Well-formed UTF-8, control characters included.
[[nodiscard]] bool isWellFormedUtf8(std::string_view text) noexcept;

/// "" for a null pointer.
[[nodiscard]] std::string makeString(const char* text);

/// The system's text for an errno.
[[nodiscard]] std::string safeStrerror(int errNum);

} // namespace korvo::util
