/*
 * Hands out 64-bit identifiers and keeps a process-wide ordered set of those taken. create() and
 * import() return an object whose constructor enters its number and whose destructor removes it,
 * so holding that object is what reserves the number. expandUnique() relies on the set's numeric
 * order.
 */
#include "storage/model/GroupId.h"

#include <charconv>
#include <set>

#include "core/Immortal.h"
#include "core/bytes.h"
#include "core/crypto/random.h"
#include "core/text/coding.h"

namespace korvo {

namespace {

constexpr size_t HEX_LENGTH = 16;
constexpr size_t ABBREV_HEX_LENGTH = 6;

std::set<kv_gid_t>& registry()
{
  static Immortal<std::set<kv_gid_t>> taken;
  return *taken;
}

/// Reads 1 to 16 digits.
std::optional<kv_gid_t> parseHex(std::string_view hex)
{
  kv_gid_t value = 0;
  const auto [end, error] = std::from_chars(hex.data(), hex.data() + hex.size(), value, 16);
  if (hex.size() > HEX_LENGTH || error != std::errc() || end != hex.data() + hex.size()) {
    return std::nullopt;
  }
  return value;
}

} // namespace

GroupId::GroupId(Key, kv_gid_t gid) : gid_(gid)
{
  registry().insert(gid_);
}

GroupId::~GroupId()
{
  registry().erase(gid_);
}

std::shared_ptr<GroupId> GroupId::create()
{
  std::shared_ptr<GroupId> id;
  while (!id) {
    id = import(SimpleRandomizer::getInstance()());
  }
  return id;
}

std::shared_ptr<GroupId> GroupId::import(kv_gid_t gid)
{
  return gid == 0 || registry().contains(gid) ? nullptr : std::make_shared<GroupId>(Key(), gid);
}

void GroupId::clear()
{
  registry().clear();
}

std::optional<kv_gid_t> GroupId::toNumericId(std::string_view hex)
{
  const auto gid = parseHex(hex);
  // A failed parse needs no test of its own, since an empty optional is unequal to 0 and is
  // returned as it is.
  return hex.size() == HEX_LENGTH && gid != 0 ? gid : std::nullopt;
}

GroupId::Match GroupId::expandUnique(std::string_view hexPrefix)
{
  const auto prefix = parseHex(hexPrefix);
  if (!prefix) {
    return {ERR_INVALID};
  }
  // For "ab" the shift is 56, and the search starts at ab followed by 14 zeros. parseHex() rejects
  // an empty prefix, which would need an undefined shift by 64.
  const size_t shift = 4 * (HEX_LENGTH - hexPrefix.size());
  const auto matches = [&](auto gid) {
    return gid != registry().end() && *gid >> shift == *prefix;
  };
  const auto first = registry().lower_bound(*prefix << shift);
  if (!matches(first)) {
    return {ERR_NOT_FOUND};
  }
  // Numbers that share a prefix are neighbours in the set, so looking at the next one is enough.
  return {matches(std::next(first)) ? ERR_NOT_UNIQUE : OK, *first};
}

std::string GroupId::toHex(kv_gid_t gid)
{
  std::string bytes;
  appendBigEndian(bytes, gid);
  return util::toHex(bytes);
}

std::string GroupId::toAbbrevHex(kv_gid_t gid)
{
  return toHex(gid).substr(0, ABBREV_HEX_LENGTH);
}

} // namespace korvo
