#pragma once

#include <string>
#include <string_view>

#include "core/bytes.h"

namespace korvo::util {

/// Keeps the unreserved characters of RFC 3986 and writes every other byte as "%XX".
[[nodiscard]] std::string percentEncode(std::string_view text);
[[nodiscard]] inline std::string percentEncode(ByteView bytes)
{
  return percentEncode(asChars(bytes));
}

/// For whole URIs: keeps all printable ASCII but the space, '"', '<' and '>'.
[[nodiscard]] std::string percentEncodeMini(std::string_view text);

/// For tracker queries: keeps letters and digits only.
[[nodiscard]] std::string torrentPercentEncode(std::string_view text);
[[nodiscard]] inline std::string torrentPercentEncode(ByteView bytes)
{
  return torrentPercentEncode(asChars(bytes));
}

/// For file names: encodes control bytes only.
[[nodiscard]] std::string escapePath(std::string_view text);

/// The text itself when isUtf8() accepts it, else its percentEncode() form.
[[nodiscard]] std::string encodeNonUtf8(std::string_view text);

/// A "%" without two hexadecimal digits stays as it is, and so does "+".
[[nodiscard]] std::string percentDecode(std::string_view text);

/// Two lower-case digits for each byte.
[[nodiscard]] std::string toHex(std::string_view bytes);
[[nodiscard]] inline std::string toHex(ByteView bytes)
{
  return toHex(asChars(bytes));
}

/// "" for an odd length or a character that is no hexadecimal digit.
[[nodiscard]] std::string fromHex(std::string_view hex);

inline constexpr unsigned NOT_HEX = 255;

/// 0 to 15, or NOT_HEX.
[[nodiscard]] constexpr unsigned hexCharToUInt(char c) noexcept
{
  if ('0' <= c && c <= '9') {
    return static_cast<unsigned>(c - '0');
  }
  const int lower = c | 0x20;
  return 'a' <= lower && lower <= 'f' ? static_cast<unsigned>(lower - 'a' + 10) : NOT_HEX;
}

/// "" when the text has a byte from 0x80 to 0x9F.
[[nodiscard]] std::string iso8859p1ToUtf8(std::string_view text);

/// Replaces the five characters that XML gives a meaning.
[[nodiscard]] std::string htmlEscape(std::string_view text);

} // namespace korvo::util
