#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace korvo {

/// Borrowed bytes. Owned byte strings (digests, bencoded data, messages) are `std::string`s.
using ByteView = std::span<const uint8_t>;
using MutableByteView = std::span<uint8_t>;

[[nodiscard]] inline ByteView asBytes(std::string_view text) noexcept
{
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

[[nodiscard]] inline MutableByteView asMutableBytes(std::string& text) noexcept
{
  return {reinterpret_cast<uint8_t*>(text.data()), text.size()};
}

[[nodiscard]] inline std::string_view asChars(ByteView bytes) noexcept
{
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// Reads the first sizeof(T) bytes, which the caller has checked to be there.
template <std::unsigned_integral T>
[[nodiscard]] constexpr T loadBigEndian(ByteView bytes) noexcept
{
  T value = 0;
  for (const uint8_t byte : bytes.first<sizeof(T)>()) {
    value = static_cast<T>(value << 8U | byte);
  }
  return value;
}

/// Writes the first sizeof(T) bytes, which the caller has checked to be there.
template <std::unsigned_integral T>
constexpr void storeBigEndian(MutableByteView bytes, T value) noexcept
{
  for (size_t i = sizeof(T); i-- > 0; value = static_cast<T>(value >> 8U)) {
    bytes[i] = static_cast<uint8_t>(value);
  }
}

template <std::unsigned_integral T>
void appendBigEndian(std::string& out, T value)
{
  out.resize(out.size() + sizeof(T));
  storeBigEndian(asMutableBytes(out).last(sizeof(T)), value);
}

constexpr int64_t operator""_KiB(unsigned long long count) noexcept
{
  return static_cast<int64_t>(count << 10U);
}

constexpr int64_t operator""_MiB(unsigned long long count) noexcept
{
  return static_cast<int64_t>(count << 20U);
}

constexpr int64_t operator""_GiB(unsigned long long count) noexcept
{
  return static_cast<int64_t>(count << 30U);
}

} // namespace korvo
