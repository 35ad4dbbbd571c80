#pragma once

#include <locale.h>

namespace korvo {

/// The C locale, for the C library's *_l functions: the host program may have set any other.
[[nodiscard]] inline locale_t cLocale() noexcept
{
  static locale_t locale = newlocale(LC_ALL_MASK, "C", nullptr);
  return locale;
}

} // namespace korvo
