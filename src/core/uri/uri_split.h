#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvo {

///   scheme://user:password@host:port/dir/basename?query#fragment
///            '-userinfo--'          '---path----'
enum UriField : uint8_t {
  URI_FIELD_SCHEME,
  /// Without the brackets of an IPv6 literal.
  URI_FIELD_HOST,
  /// Has no text: see uri_split_result::port.
  URI_FIELD_PORT,
  URI_FIELD_PATH,
  URI_FIELD_QUERY,
  URI_FIELD_FRAGMENT,
  URI_FIELD_USERINFO,
  URI_FIELD_USER,
  URI_FIELD_PASSWORD,
  /// Present only when not empty.
  URI_FIELD_BASENAME,
  URI_FIELD_COUNT,
};

/// Where the components lie in the text that was split. Scheme and host are always present.
struct uri_split_result {
  struct Field {
    uint16_t offset = 0;
    uint16_t length = 0;
  };

  [[nodiscard]] bool has(UriField field) const noexcept { return (field_mask >> field & 1U) != 0; }

  uint16_t field_mask = 0;
  /// 0 when none was given.
  uint16_t port = 0;
  std::array<Field, URI_FIELD_COUNT> fields{};
  bool ipv6Literal = false;
};

/// Takes an absolute URI apart without allocating, decoding or checking the components' characters.
/// A NUL ends the text. Nothing for another form, or for more than 65535 bytes.
[[nodiscard]] std::optional<uri_split_result> uri_split(std::string_view text) noexcept;

namespace uri {

/// A view into `text`, which is what was split; empty when the field is absent.
[[nodiscard]] inline std::string_view getFieldString(const uri_split_result& parts, UriField field,
                                                     std::string_view text)
{
  return text.substr(parts.fields[field].offset, parts.fields[field].length);
}

} // namespace uri

} // namespace korvo
