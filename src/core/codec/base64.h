#pragma once

#include <string>
#include <string_view>

/// RFC 4648, section 4.
namespace korvo::base64 {

/// Padded, without line breaks.
[[nodiscard]] std::string encode(std::string_view bytes);

/// Skips what is not in the alphabet and stops after the first padded group. Empty when the
/// padding is missing or misplaced.
[[nodiscard]] std::string decode(std::string_view text);

} // namespace korvo::base64
