/*
 * Classifies and converts single characters by comparing ranges and searching short sets, without
 * the C library's locale-dependent functions. The grammar predicates build on the basic ones, so a
 * change to isAlnum or inRFC2616HttpToken reaches the others that call them.
 */
#pragma once

#include <algorithm>
#include <string_view>

// The character classes of the protocol grammars. All mean ASCII, whatever the locale.

namespace korvo::util {

constexpr bool isOneOf(char c, std::string_view set) noexcept
{
  // A null character is not found in a set given as a literal, as the view leaves out the
  // terminator.
  return set.find(c) != std::string_view::npos;
}

constexpr char toUpperChar(char c) noexcept
{
  return 'a' <= c && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

constexpr char toLowerChar(char c) noexcept
{
  return 'A' <= c && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool isAlpha(char c) noexcept
{
  return ('A' <= c && c <= 'Z') || ('a' <= c && c <= 'z');
}

constexpr bool isDigit(char c) noexcept
{
  return '0' <= c && c <= '9';
}

constexpr bool isAlnum(char c) noexcept
{
  return isAlpha(c) || isDigit(c);
}

constexpr bool isHexDigit(char c) noexcept
{
  return isDigit(c) || ('A' <= c && c <= 'F') || ('a' <= c && c <= 'f');
}

/// True for the empty text too.
constexpr bool isHexDigit(std::string_view text) noexcept
{
  return std::all_of(text.begin(), text.end(), [](char c) { return isHexDigit(c); });
}

/// A byte below 0x20, or 0x7F.
constexpr bool isControl(char c) noexcept
{
  // Where char is signed, bytes from 0x80 up are negative and would count as below 0x20 without
  // the cast.
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
}

/// A printable character of ISO-8859-1.
constexpr bool isIso8859p1(char c) noexcept
{
  const auto byte = static_cast<unsigned char>(c);
  // Leaves out 0x7F to 0x9F, which are control codes.
  return (0x20 <= byte && byte <= 0x7E) || 0xA0 <= byte;
}

constexpr bool isLws(char c) noexcept
{
  return c == ' ' || c == '\t';
}

constexpr bool isCRLF(char c) noexcept
{
  return c == '\r' || c == '\n';
}

constexpr bool inRFC3986UnreservedChars(char c) noexcept
{
  return isAlnum(c) || isOneOf(c, "-._~");
}

constexpr bool inRFC3986ReservedChars(char c) noexcept
{
  return isOneOf(c, ":/?#[]@!$&'()*+,;=");
}

constexpr bool inRFC2616HttpToken(char c) noexcept
{
  return isAlnum(c) || isOneOf(c, "!#$%&'*+-.^_`|~");
}

constexpr bool inRFC2978MIMECharset(char c) noexcept
{
  // Unlike the HTTP token set, this has braces but no "*", "." or "|".
  return isAlnum(c) || isOneOf(c, "!#$%&'+-^_`{}~");
}

constexpr bool inRFC5987AttrChar(char c) noexcept
{
  // The quote separates the parts of an extended value and "%" starts an escape, so neither may
  // stand for itself.
  return inRFC2616HttpToken(c) && !isOneOf(c, "*'%");
}

} // namespace korvo::util
