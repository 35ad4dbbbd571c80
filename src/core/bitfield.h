#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>

#include "core/bytes.h"

// A bitfield is an array of (nbits + 7) / 8 bytes in which bit 0 is the highest bit of the first
// byte, as in BEP 3. The bits of the last byte beyond nbits mean nothing.

/// Combinations of bitfields that are computed only as they are read:
/// `~expr::array(done) & expr::array(offered)`. They borrow their arrays.
namespace korvo::expr {

/// Has `operator[]` for one byte, and `word` for the eight from there on, in memory order.
template <typename T>
concept Expression = requires(const T& bits, size_t byteIndex)
{
  {
    bits[byteIndex]
    } -> std::same_as<uint8_t>;
  {
    bits.word(byteIndex)
    } -> std::same_as<uint64_t>;
};

struct Array {
  uint8_t operator[](size_t index) const noexcept { return bytes[index]; }
  [[nodiscard]] uint64_t word(size_t index) const noexcept
  {
    uint64_t value = 0;
    std::memcpy(&value, bytes.subspan(index, sizeof value).data(), sizeof value);
    return value;
  }

  ByteView bytes;
};

template <Expression Operand>
struct UnExpr {
  uint8_t operator[](size_t index) const noexcept { return static_cast<uint8_t>(~operand[index]); }
  [[nodiscard]] uint64_t word(size_t index) const noexcept { return ~operand.word(index); }

  Operand operand;
};

template <Expression Left, Expression Right, typename Operation>
struct BinExpr {
  uint8_t operator[](size_t index) const noexcept
  {
    return static_cast<uint8_t>(Operation{}(left[index], right[index]));
  }
  [[nodiscard]] uint64_t word(size_t index) const noexcept
  {
    return Operation{}(left.word(index), right.word(index));
  }

  Left left;
  Right right;
};

[[nodiscard]] inline Array array(ByteView bytes) noexcept
{
  return {bytes};
}

template <Expression Operand>
UnExpr<Operand> operator~(Operand operand) noexcept
{
  return {operand};
}

template <Expression Left, Expression Right>
BinExpr<Left, Right, std::bit_and<>> operator&(Left left, Right right) noexcept
{
  return {left, right};
}

template <Expression Left, Expression Right>
BinExpr<Left, Right, std::bit_or<>> operator|(Left left, Right right) noexcept
{
  return {left, right};
}

} // namespace korvo::expr

namespace korvo::bitfield {

inline constexpr size_t WORD_BITS = 64;

[[nodiscard]] constexpr size_t byteCount(size_t nbits) noexcept
{
  return (nbits + 7) / 8;
}

/// Selects the bit within its byte.
[[nodiscard]] constexpr uint8_t bitMask(size_t index) noexcept
{
  return static_cast<uint8_t>(0x80U >> (index % 8));
}

/// Selects the bits of the last byte that mean something.
[[nodiscard]] constexpr uint8_t lastByteMask(size_t nbits) noexcept
{
  return static_cast<uint8_t>(nbits % 8 == 0 ? 0xffU : 0xff00U >> (nbits % 8));
}

/// `bits` is an expression or any array of bytes.
template <typename Bits>
[[nodiscard]] bool test(const Bits& bits, [[maybe_unused]] size_t nbits, size_t index) noexcept
{
  assert(index < nbits);
  return (static_cast<uint8_t>(bits[index / 8]) & bitMask(index)) != 0;
}

inline void flipBit(MutableByteView bytes, size_t index) noexcept
{
  assert(index / 8 < bytes.size());
  bytes[index / 8] ^= bitMask(index);
}

/// The 64 bits from `first` on, a multiple of 64 below nbits. The first is the highest, and those
/// beyond nbits are clear.
template <expr::Expression Bits>
[[nodiscard]] uint64_t wordAt(const Bits& bits, size_t nbits, size_t first) noexcept
{
  if (nbits - first >= WORD_BITS) {
    const uint64_t word = bits.word(first / 8);
    return std::endian::native == std::endian::little ? __builtin_bswap64(word) : word;
  }
  uint64_t word = 0;
  for (size_t bit = 0; first + bit < nbits; bit += 8) {
    word |= uint64_t{bits[(first + bit) / 8]} << (WORD_BITS - 8 - bit);
  }
  return word & ~(UINT64_MAX >> (nbits - first));
}

template <expr::Expression Bits>
[[nodiscard]] size_t countSetBit(const Bits& bits, size_t nbits) noexcept
{
  size_t count = 0;
  for (size_t first = 0; first < nbits; first += WORD_BITS) {
    count += static_cast<size_t>(std::popcount(wordAt(bits, nbits, first)));
  }
  return count;
}

[[nodiscard]] inline size_t countSetBit(ByteView bytes, size_t nbits) noexcept
{
  return countSetBit(expr::array(bytes), nbits);
}

/// The first set bit at or after `from`.
template <expr::Expression Bits>
[[nodiscard]] std::optional<size_t> getFirstSetBitIndex(const Bits& bits, size_t nbits,
                                                        size_t from = 0) noexcept
{
  uint64_t wanted = UINT64_MAX >> (from % WORD_BITS);
  for (size_t first = from - from % WORD_BITS; first < nbits; first += WORD_BITS) {
    if (const uint64_t word = wordAt(bits, nbits, first) & wanted; word != 0) {
      return first + static_cast<size_t>(std::countl_zero(word));
    }
    wanted = UINT64_MAX;
  }
  return std::nullopt;
}

/// Writes the indexes of the first `n` set bits, ascending, and returns how many there were.
template <typename OutputIterator, expr::Expression Bits>
size_t getFirstNSetBitIndex(OutputIterator out, size_t n, const Bits& bits, size_t nbits)
{
  constexpr uint64_t highestBit = uint64_t{1} << (WORD_BITS - 1);
  size_t count = 0;
  for (size_t first = 0; first < nbits && count < n; first += WORD_BITS) {
    for (uint64_t word = wordAt(bits, nbits, first); word != 0 && count < n; ++count) {
      const auto bit = static_cast<size_t>(std::countl_zero(word));
      *out++ = first + bit;
      word ^= highestBit >> bit;
    }
  }
  return count;
}

} // namespace korvo::bitfield
