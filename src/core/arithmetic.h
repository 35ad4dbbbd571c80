#pragma once

#include <concepts>
#include <limits>
#include <utility>

// Integer arithmetic that cannot overflow, for lengths, offsets and counts from outside.

namespace korvo {

/// The value of type To that is nearest to `value`.
template <std::integral To, std::integral From>
[[nodiscard]] constexpr To saturatingCast(From value) noexcept
{
  if (std::cmp_less(value, std::numeric_limits<To>::min())) {
    return std::numeric_limits<To>::min();
  }
  if (std::cmp_greater(value, std::numeric_limits<To>::max())) {
    return std::numeric_limits<To>::max();
  }
  return static_cast<To>(value);
}

template <std::integral T>
[[nodiscard]] constexpr T saturatingAdd(T a, T b) noexcept
{
  T sum{};
  if (__builtin_add_overflow(a, b, &sum)) {
    return b > 0 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
  }
  return sum;
}

template <std::integral T>
[[nodiscard]] constexpr T saturatingSub(T a, T b) noexcept
{
  T difference{};
  if (__builtin_sub_overflow(a, b, &difference)) {
    return b > 0 ? std::numeric_limits<T>::min() : std::numeric_limits<T>::max();
  }
  return difference;
}

template <std::integral T>
[[nodiscard]] constexpr T saturatingMul(T a, T b) noexcept
{
  T product{};
  if (__builtin_mul_overflow(a, b, &product)) {
    return (a > 0) == (b > 0) ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
  }
  return product;
}

/// The quotient rounded up, for `count` >= 0 and `unit` > 0.
template <std::integral T>
[[nodiscard]] constexpr T ceilDiv(T count, T unit) noexcept
{
  return count / unit + (count % unit != 0 ? 1 : 0);
}

} // namespace korvo
