/*
 * Formats text into a heap buffer as large as it needs and passes it to the virtual write() in one
 * call, so a subclass only has to supply the sink.
 */
#include "core/io/OutputFile.h"

#include <cstdio>
#include <cstdlib>

#include "core/CHandle.h"

namespace korvo {

int OutputFile::printf(const char* format, ...)
{
  va_list arguments;
  va_start(arguments, format);
  const int result = vprintf(format, arguments);
  va_end(arguments);
  return result;
}

int OutputFile::vprintf(const char* format, va_list arguments)
{
  char* formatted = nullptr;
  const int length = vasprintf(&formatted, format, arguments);
  if (length < 0) {
    return length;
  }
  const CHandle<char, free> owner(formatted);
  const std::string_view text(formatted, static_cast<size_t>(length));
  // A short write gives -1, even if part of the text is already out.
  return write(text) == text.size() ? length : -1;
}

} // namespace korvo
