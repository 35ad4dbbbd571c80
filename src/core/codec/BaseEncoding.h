#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <string>
#include <string_view>

namespace korvo {

/// An encoding of RFC 4648: the input's bits, cut into digits of an alphabet of 32 or 64.
class BaseEncoding {
public:
  static constexpr char PAD = '=';

  constexpr explicit BaseEncoding(std::string_view alphabet)
      : alphabet_(alphabet), digitBits_(static_cast<unsigned>(std::countr_zero(alphabet.size())))
  {
    values_.fill(NO_DIGIT);
    for (size_t value = 0; value < alphabet.size(); ++value) {
      values_[static_cast<uint8_t>(alphabet[value])] = static_cast<uint8_t>(value);
    }
  }

  /// The fewest digits that make whole bytes. Padding fills the last such group.
  [[nodiscard]] constexpr size_t groupLength() const { return 8 / std::gcd(digitBits_, 8U); }

  [[nodiscard]] bool isDigit(char c) const { return values_[static_cast<uint8_t>(c)] != NO_DIGIT; }

  [[nodiscard]] std::string encode(std::string_view bytes) const;

  /// `digits` holds nothing but digits. Bits that make no whole byte are dropped.
  [[nodiscard]] std::string decodeDigits(std::string_view digits) const;

private:
  static constexpr uint8_t NO_DIGIT = 0xFF;

  std::string_view alphabet_;
  unsigned digitBits_;
  std::array<uint8_t, 256> values_{};
};

} // namespace korvo
