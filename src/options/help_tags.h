#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace korvo {

/// The groups in which the help lists options.
enum HelpTag : uint8_t {
  TAG_BASIC,
  TAG_ADVANCED,
  TAG_HTTP,
  TAG_HTTPS,
  TAG_FTP,
  TAG_METALINK,
  TAG_BITTORRENT,
  TAG_COOKIE,
  TAG_HOOK,
  TAG_FILE,
  TAG_RPC,
  TAG_CHECKSUM,
  TAG_EXPERIMENTAL,
  TAG_DEPRECATED,
  TAG_HELP,
  MAX_HELP_TAG,
};

/// Not a tag, but the keyword that selects every option.
inline constexpr std::string_view STR_TAG_ALL = "#all";

/// "#basic" and so on; "UNKNOWN" for what is no tag.
[[nodiscard]] std::string_view strHelpTag(HelpTag tag) noexcept;

/// MAX_HELP_TAG for a name that is no tag.
[[nodiscard]] HelpTag idHelpTag(std::string_view name) noexcept;

/// The names of the tags whose bits are set, joined by ", ".
[[nodiscard]] std::string joinHelpTags(uint32_t tags);

} // namespace korvo
