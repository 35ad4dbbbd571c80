#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/containers/SegList.h"

// Numbers to and from text, the same in every locale.

namespace korvo::util {

// The whole text must be the number, apart from white space around it. A sign is allowed, and in
// base 16 "0x". The empty text is no number, but white space alone is 0.

[[nodiscard]] std::optional<int32_t> parseIntNoThrow(std::string_view text, int base = 10);
/// 0 to 2147483647 only.
[[nodiscard]] std::optional<uint32_t> parseUIntNoThrow(std::string_view text, int base = 10);
[[nodiscard]] std::optional<int64_t> parseLLIntNoThrow(std::string_view text, int base = 10);
[[nodiscard]] std::optional<double> parseDoubleNoThrow(std::string_view text);

/// What strtod gives in the C locale: the number that the text begins with, else 0.
[[nodiscard]] double parseLeadingDouble(const std::string& text);

/// Decimal text; with `comma`, in groups of three digits.
[[nodiscard]] std::string itos(int64_t value, bool comma = false);
[[nodiscard]] std::string uitos(uint64_t value, bool comma = false);

/// What "%.*f" gives in the C locale.
[[nodiscard]] std::string formatFixed(double value, int decimals);

/// "921", "0.9Ki", "10Mi", "5,120Gi"
[[nodiscard]] std::string abbrevSize(int64_t size);

/// "0s", "2m", "1h1s"
[[nodiscard]] std::string secfmt(int64_t seconds);

/// Reads a size with an optional unit K or M, in bytes. Throws DlAbortEx.
[[nodiscard]] int64_t getRealSize(std::string_view text);

/// Reads "1-5,8". The result is not normalised. Throws DlAbortEx.
[[nodiscard]] SegList<int> parseIntSegments(std::string_view text);

/// How many bytes at the start and at the end of every file are fetched first.
struct PrioritizedSizes {
  int64_t head = 0;
  int64_t tail = 0;
};

inline constexpr int64_t DEFAULT_PRIORITIZED_SIZE = 1 << 20;

/// Reads a list of "head", "tail", "head=SIZE" and "tail=SIZE"; of several sizes for one end the
/// largest counts. Throws DlAbortEx.
[[nodiscard]] PrioritizedSizes
parsePrioritizedSizes(std::string_view text, int64_t defaultSize = DEFAULT_PRIORITIZED_SIZE);

} // namespace korvo::util
