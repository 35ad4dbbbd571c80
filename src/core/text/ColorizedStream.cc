/*
 * Renders the stored colour runs as one string and appends streamed characters to the latest run.
 */
#include "core/text/ColorizedStream.h"

namespace korvo {

std::string ColorizedStreamBuf::str(bool color, size_t max) const
{
  std::string rendered;
  for (const Run& run : runs_) {
    if (color) {
      rendered += run.color.sequence;
    }
    rendered.append(run.text, 0, max);
    // With max 5, "abc" leaves 2, then "defg" gives "de" and ends the loop.
    if (run.text.size() >= max) {
      break;
    }
    max -= run.text.size();
  }
  if (color) {
    rendered += colors::clear.sequence;
  }
  return rendered;
}

ColorizedStreamBuf::int_type ColorizedStreamBuf::overflow(int_type c)
{
  if (c != traits_type::eof()) {
    runs_.back().text += traits_type::to_char_type(c);
  }
  return traits_type::not_eof(c);
}

ColorizedStream::ColorizedStream() : std::ostream(nullptr)
{
  // Set here because the base class is constructed before buffer_ exists.
  rdbuf(&buffer_);
  imbue(std::locale::classic());
}

} // namespace korvo
