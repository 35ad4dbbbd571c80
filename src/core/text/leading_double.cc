#include <clocale>
#include <cstdlib>

#include "core/text/numbers.h"

namespace korvo::util {

double parseLeadingDouble(const std::string& text)
{
  // The C library hands out one built-in object for this locale, so nothing can fail or leak.
  static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  return strtod_l(text.c_str(), nullptr, cLocale);
}

} // namespace korvo::util
