/*
 * Converts between help tags, their names and bit sets of tags, all through one name table indexed
 * by the enum value.
 */
#include "options/help_tags.h"

#include <algorithm>
#include <array>

namespace korvo {

namespace {

// The order must follow HelpTag, because the enum value is the index.
constexpr std::array<std::string_view, MAX_HELP_TAG> TAG_NAMES = {
    "#basic",    "#advanced",   "#http",         "#https",      "#ftp",
    "#metalink", "#bittorrent", "#cookie",       "#hook",       "#file",
    "#rpc",      "#checksum",   "#experimental", "#deprecated", "#help",
};

} // namespace

std::string_view strHelpTag(HelpTag tag) noexcept
{
  return tag < MAX_HELP_TAG ? TAG_NAMES[tag] : "UNKNOWN";
}

HelpTag idHelpTag(std::string_view name) noexcept
{
  // For an unknown name find() returns the end, whose offset equals MAX_HELP_TAG.
  return static_cast<HelpTag>(std::ranges::find(TAG_NAMES, name) - TAG_NAMES.begin());
}

std::string joinHelpTags(uint32_t tags)
{
  std::string names;
  for (size_t tag = 0; tag < TAG_NAMES.size(); ++tag) {
    // Bit n stands for tag n, so 5 (binary 101) gives "#basic, #http".
    if ((tags >> tag & 1U) != 0) {
      names.append(names.empty() ? "" : ", ").append(TAG_NAMES[tag]);
    }
  }
  return names;
}

} // namespace korvo
