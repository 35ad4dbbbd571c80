/*
 * Finds options by id, directly in the constant table, and by name, by binary search in an index
 * sorted on first use.
 */
#include "options/prefs.h"

#include <algorithm>
#include <array>
#include <cassert>

namespace korvo::option {

namespace {

std::string_view nameOf(PrefPtr pref)
{
  return pref->name;
}

std::array<PrefPtr, countOption()> sortByName()
{
  std::array<PrefPtr, countOption()> prefs{};
  for (size_t id = 0; id < prefs.size(); ++id) {
    prefs[id] = i2p(id);
  }
  std::ranges::sort(prefs, {}, nameOf);
  return prefs;
}

} // namespace

PrefPtr i2p(size_t id) noexcept
{
  assert(id < countOption());
  return &detail::PREFS[id];
}

PrefPtr k2p(std::string_view name)
{
  static const auto byName = sortByName();
  const auto* found = std::ranges::lower_bound(byName, name, {}, nameOf);
  // lower_bound() only gives the first name not below the wanted one. For "dirs" that is
  // "disable-ipv6", so equality must be checked.
  return found != byName.end() && nameOf(*found) == name ? *found : i2p(0);
}

} // namespace korvo::option
