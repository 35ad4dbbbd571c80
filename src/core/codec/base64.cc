/*
 * Applies the shared bit encoder to the base 64 alphabet, and on decoding drops foreign characters
 * before it checks the padding.
 */
#include "core/codec/base64.h"

#include <algorithm>

#include "core/codec/BaseEncoding.h"

namespace korvo::base64 {

namespace {

constexpr BaseEncoding BASE64("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");

} // namespace

std::string encode(std::string_view bytes)
{
  return BASE64.encode(bytes);
}

std::string decode(std::string_view text)
{
  std::string cleaned(text);
  // Done before any counting, so that line breaks do not shift the groups.
  std::erase_if(cleaned, [](char c) { return c != BaseEncoding::PAD && !BASE64.isDigit(c); });

  const std::string_view significant = cleaned;
  const std::string_view digits = significant.substr(0, significant.find(BaseEncoding::PAD));
  const std::string_view rest = significant.substr(digits.size());
  const size_t inLastGroup = digits.size() % BASE64.groupLength();
  // One digit left over is refused, as its 6 bits make no byte. "Zg==" has 2 left over and gives
  // one byte.
  const bool wellPadded = (inLastGroup == 0 && rest.empty()) ||
                          (inLastGroup == 2 && rest.starts_with("==")) ||
                          (inLastGroup == 3 && rest.starts_with("="));
  return wellPadded ? BASE64.decodeDigits(digits) : std::string();
}

} // namespace korvo::base64
