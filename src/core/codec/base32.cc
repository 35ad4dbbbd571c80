/*
 * Applies the shared bit encoder to the base 32 alphabet and checks text before decoding it.
 */
#include "core/codec/base32.h"

#include <algorithm>

#include "core/codec/BaseEncoding.h"
#include "core/text/strings.h"

namespace korvo::base32 {

namespace {

constexpr BaseEncoding BASE32("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567");

} // namespace

std::string encode(std::string_view bytes)
{
  return BASE32.encode(bytes);
}

std::string decode(std::string_view text)
{
  const std::string digits = util::toUpper(text.substr(0, text.find(BaseEncoding::PAD)));
  // The length includes the padding: "MZXW6===" passes with 8 characters and gives 3 bytes, while
  // "MZXW6" is refused.
  const bool wellFormed = text.size() % BASE32.groupLength() == 0 &&
                          std::ranges::all_of(digits, [](char c) { return BASE32.isDigit(c); });
  return wellFormed ? BASE32.decodeDigits(digits) : std::string();
}

} // namespace korvo::base32
