#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvo::paramed_string {

inline constexpr size_t MAX_RESULTS = size_t{1} << 20U;

/// Every text that a pattern stands for, the last group varying fastest.
///
///   {a,b,c}        alternatives
///   [001-100:2]    numbers, with an optional step; padded if both ends have the same width
///   [aa-zz]        the same in base 26, where "a" or "A" is zero
///
/// Throws DlAbortEx for a malformed group or more than MAX_RESULTS results.
[[nodiscard]] std::vector<std::string> expand(std::string_view pattern);

} // namespace korvo::paramed_string
