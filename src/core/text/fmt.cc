#include "core/text/fmt.h"

#include <libintl.h>

#include <cstdio>

namespace korvo {

std::string fmt(const char* format, ...)
{
  va_list arguments;
  va_start(arguments, format);
  std::string text = vfmt(format, arguments);
  va_end(arguments);
  return text;
}

std::string vfmt(const char* format, va_list arguments)
{
  char buffer[2048];
  return std::vsnprintf(buffer, sizeof(buffer), format, arguments) < 0 ? "" : buffer;
}

const char* translate(const char* text) noexcept
{
  // The domain is named because the process's default one belongs to the host program.
  return dgettext(TEXT_DOMAIN, text);
}

} // namespace korvo
