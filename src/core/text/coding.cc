/*
 * Converts text between raw bytes and percent, hexadecimal, UTF-8 and HTML forms. The percent
 * encoders share percentEncodeExcept and differ only in the characters they keep, while both
 * decoders read digit pairs through leadingHexByte. Malformed input is treated differently:
 * percentDecode copies it through, whereas fromHex and iso8859p1ToUtf8 return an empty string.
 */
#include "core/text/coding.h"

#include <optional>

#include "core/text/strings.h"

namespace korvo::util {

namespace {

void appendHex(std::string& out, char c, std::string_view digits)
{
  // Unsigned, so that bytes from 0x80 up give valid indexes: 0xE9 yields digits 14 and 9.
  const auto byte = static_cast<uint8_t>(c);
  out += digits[byte >> 4U];
  out += digits[byte & 0x0FU];
}

template <typename Predicate>
std::string percentEncodeExcept(std::string_view text, Predicate isKept)
{
  std::string encoded;
  encoded.reserve(text.size());
  for (const char c : text) {
    if (isKept(c)) {
      encoded += c;
    } else {
      encoded += '%';
      appendHex(encoded, c, "0123456789ABCDEF");
    }
  }
  return encoded;
}

/// The byte that the first two characters stand for, when there are two hexadecimal digits.
std::optional<char> leadingHexByte(std::string_view text)
{
  if (text.size() < 2 || !isHexDigit(text.substr(0, 2))) {
    return std::nullopt;
  }
  // For "41" this is 4 << 4 | 1, which is 0x41 or "A".
  return static_cast<char>(hexCharToUInt(text[0]) << 4U | hexCharToUInt(text[1]));
}

} // namespace

std::string percentEncode(std::string_view text)
{
  return percentEncodeExcept(text, inRFC3986UnreservedChars);
}

std::string percentEncodeMini(std::string_view text)
{
  // "%" is kept, so escapes already present survive: "a b%2F" becomes "a%20b%2F".
  return percentEncodeExcept(
      text, [](char c) { return '!' <= c && c <= '~' && c != '"' && c != '<' && c != '>'; });
}

std::string torrentPercentEncode(std::string_view text)
{
  return percentEncodeExcept(text, isAlnum);
}

std::string escapePath(std::string_view text)
{
  return percentEncodeExcept(text, [](char c) { return !isControl(c); });
}

std::string encodeNonUtf8(std::string_view text)
{
  return isUtf8(text) ? std::string(text) : percentEncode(text);
}

std::string percentDecode(std::string_view text)
{
  std::string decoded;
  decoded.reserve(text.size());
  while (!text.empty()) {
    const auto byte = text[0] == '%' ? leadingHexByte(text.substr(1)) : std::nullopt;
    decoded += byte.value_or(text[0]);
    // A "%" without two digits is copied alone: "%41%4" gives "A%4". Decoded bytes are not read
    // again, so "%2541" gives "%41".
    text.remove_prefix(byte ? 3 : 1);
  }
  return decoded;
}

std::string toHex(std::string_view bytes)
{
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    appendHex(hex, c, "0123456789abcdef");
  }
  return hex;
}

std::string fromHex(std::string_view hex)
{
  std::string bytes;
  bytes.reserve(hex.size() / 2);
  for (; !hex.empty(); hex.remove_prefix(2)) {
    const std::optional<char> byte = leadingHexByte(hex);
    // This also catches an odd length, since the last digit has no partner; remove_prefix(2)
    // therefore always has two characters to drop.
    if (!byte) {
      return {};
    }
    bytes += *byte;
  }
  return bytes;
}

std::string iso8859p1ToUtf8(std::string_view text)
{
  std::string utf8;
  for (const uint8_t byte : asBytes(text)) {
    if (byte < 0x80) {
      utf8 += static_cast<char>(byte);
    } else if (byte < 0xA0) {
      return {};
    } else {
      // The top two bits go into the lead byte and the low six into the next: 0xE9 becomes 0xC3
      // 0xA9.
      utf8 += static_cast<char>(0xC0U | byte >> 6U);
      utf8 += static_cast<char>(0x80U | (byte & 0x3FU));
    }
  }
  return utf8;
}

std::string htmlEscape(std::string_view text)
{
  constexpr std::string_view SPECIAL = "\"&'<>";
  // In the order of SPECIAL, whose index selects the entity.
  constexpr std::string_view ENTITIES[] = {"&quot;", "&amp;", "&#39;", "&lt;", "&gt;"};
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    if (const size_t index = SPECIAL.find(c); index != std::string_view::npos) {
      escaped += ENTITIES[index];
    } else {
      escaped += c;
    }
  }
  return escaped;
}

} // namespace korvo::util
