#pragma once

#include <string>
#include <string_view>

/// RFC 4648, section 6.
namespace korvo::base32 {

/// Upper case, padded.
[[nodiscard]] std::string encode(std::string_view bytes);

/// Reads either case and stops at the first "=". Empty for a character outside the alphabet or a
/// length that is no multiple of 8.
[[nodiscard]] std::string decode(std::string_view text);

} // namespace korvo::base32
