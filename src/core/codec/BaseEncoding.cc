/*
 * Shifts input through a small bit accumulator, in which the lowest bitCount bits are still
 * pending, with a digit width set by the alphabet's size.
 */
#include "core/codec/BaseEncoding.h"

#include "core/arithmetic.h"
#include "core/bytes.h"

namespace korvo {

std::string BaseEncoding::encode(std::string_view bytes) const
{
  const size_t digitCount = ceilDiv<size_t>(bytes.size() * 8, digitBits_);
  // Starts out as all padding, so the digits only overwrite its front: one byte in base 64 gives 2
  // digits and leaves "==".
  std::string text(ceilDiv(digitCount, groupLength()) * groupLength(), PAD);
  auto out = text.begin();
  unsigned bits = 0;
  unsigned bitCount = 0;
  for (const uint8_t byte : asBytes(bytes)) {
    bits = bits << 8U | byte;
    for (bitCount += 8; bitCount >= digitBits_; bitCount -= digitBits_) {
      *out++ = alphabet_[bits >> (bitCount - digitBits_) & (alphabet_.size() - 1)];
    }
  }
  if (bitCount > 0) {
    *out = alphabet_[bits << (digitBits_ - bitCount) & (alphabet_.size() - 1)];
  }
  return text;
}

std::string BaseEncoding::decodeDigits(std::string_view digits) const
{
  std::string bytes;
  bytes.reserve(digits.size() * digitBits_ / 8);
  unsigned bits = 0;
  unsigned bitCount = 0;
  for (const uint8_t digit : asBytes(digits)) {
    // A character outside the alphabet would put 0xFF here and spoil neighbouring digits, so
    // callers check first.
    bits = bits << digitBits_ | values_[digit];
    bitCount += digitBits_;
    if (bitCount >= 8) {
      bitCount -= 8;
      bytes += static_cast<char>(bits >> bitCount);
    }
  }
  return bytes;
}

} // namespace korvo
