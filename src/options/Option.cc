/*
 * Stores option values as text per scope and looks them up through the chain of parents. A value
 * gets storage on its first put(); removing it only clears the text and its defined bit, so the
 * slot is reused.
 */
#include "options/Option.h"

#include <cstdlib>

#include "core/arithmetic.h"
#include "core/text/numbers.h"
#include "core/text/strings.h"

namespace korvo {

Option::Option(const Option& other)
    : slots_(other.slots_), defined_(other.defined_), parent_(other.parent_)
{
  // Strings are duplicated in the same order, so the copied slot numbers remain correct.
  values_.reserve(other.values_.size());
  for (const auto& value : other.values_) {
    values_.push_back(std::make_unique<std::string>(*value));
  }
}

Option& Option::operator=(const Option& other)
{
  // Without this test, self-assignment would clear the values before merging them.
  if (this != &other) {
    clear();
    merge(other);
    parent_ = other.parent_;
  }
  return *this;
}

void Option::put(PrefPtr pref, std::string_view value)
{
  if (slots_[pref->id] == 0) {
    values_.push_back(std::make_unique<std::string>());
    // Taken after the push, so the first value gets slot 1 and valueOf() finds it at index 0.
    slots_[pref->id] = static_cast<uint8_t>(values_.size());
  }
  valueOf(pref->id) = value;
  defined_[pref->id] = true;
}

void Option::append(PrefPtr pref, std::string_view text)
{
  // Copies the inherited value here first, so the parent's text stays untouched.
  if (!definedLocal(pref)) {
    put(pref, get(pref));
  }
  valueOf(pref->id) += text;
}

void Option::removeLocal(PrefPtr pref)
{
  if (definedLocal(pref)) {
    valueOf(pref->id).clear();
    defined_[pref->id] = false;
  }
}

void Option::remove(PrefPtr pref)
{
  for (Option* scope = this; scope != nullptr; scope = scope->parent_.get()) {
    scope->removeLocal(pref);
  }
}

void Option::clear()
{
  for (const auto& value : values_) {
    value->clear();
  }
  defined_.reset();
}

void Option::merge(const Option& other)
{
  for (size_t id = 1; id < option::countOption(); ++id) {
    if (other.defined_[id]) {
      put(option::i2p(id), other.valueOf(id));
    }
  }
}

const std::string* Option::find(PrefPtr pref) const noexcept
{
  for (const Option* scope = this; scope != nullptr; scope = scope->parent_.get()) {
    if (scope->definedLocal(pref)) {
      return &scope->valueOf(pref->id);
    }
  }
  return nullptr;
}

const std::string& Option::get(PrefPtr pref) const noexcept
{
  const std::string* value = find(pref);
  return value != nullptr ? *value : KVSTR::NIL;
}

bool Option::getAsBool(PrefPtr pref) const noexcept
{
  return get(pref) == KV_V_TRUE;
}

int32_t Option::getAsInt(PrefPtr pref) const noexcept
{
  // "3000000000" parses as a 64-bit number and is then limited to 2147483647.
  return saturatingCast<int32_t>(getAsLLInt(pref));
}

int64_t Option::getAsLLInt(PrefPtr pref) const noexcept
{
  return std::strtoll(get(pref).c_str(), nullptr, 10);
}

double Option::getAsDouble(PrefPtr pref) const
{
  return util::parseLeadingDouble(get(pref));
}

} // namespace korvo
