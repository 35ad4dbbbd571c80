/*
 * Holds the out-of-line parts of the value tree. The accept() overrides pass on the concrete type,
 * which is how downcast() finds out what a value is, and List and Dict move owned children into
 * and out of their containers.
 */
#include "core/value/ValueBase.h"

#include <cassert>

namespace korvo {

void String::accept(ValueBaseVisitor& visitor) const
{
  visitor.visit(*this);
}

std::unique_ptr<Integer> Integer::g(int64_t value)
{
  return std::make_unique<Integer>(value);
}

void Integer::accept(ValueBaseVisitor& visitor) const
{
  visitor.visit(*this);
}

std::unique_ptr<Bool> Bool::gTrue()
{
  return std::make_unique<Bool>(true);
}

std::unique_ptr<Bool> Bool::gFalse()
{
  return std::make_unique<Bool>(false);
}

void Bool::accept(ValueBaseVisitor& visitor) const
{
  visitor.visit(*this);
}

std::unique_ptr<Null> Null::g()
{
  return std::make_unique<Null>();
}

void Null::accept(ValueBaseVisitor& visitor) const
{
  visitor.visit(*this);
}

std::unique_ptr<List> List::g()
{
  return std::make_unique<List>();
}

void List::set(size_t index, std::unique_ptr<ValueBase> value)
{
  // The index must already exist: the old value there is destroyed and the list never grows.
  values_[index] = std::move(value);
}

void List::append(std::unique_ptr<ValueBase> value)
{
  values_.push_back(std::move(value));
}

List& List::operator<<(std::unique_ptr<ValueBase> value)
{
  append(std::move(value));
  return *this;
}

void List::pop_front()
{
  assert(!empty());
  // The remaining owners shift one place forward, but the values themselves stay put, so pointers
  // obtained from get() still hold.
  values_.erase(values_.begin());
}

void List::pop_back()
{
  assert(!empty());
  values_.pop_back();
}

void List::accept(ValueBaseVisitor& visitor) const
{
  visitor.visit(*this);
}

std::unique_ptr<Dict> Dict::g()
{
  return std::make_unique<Dict>();
}

void Dict::put(std::string_view key, std::unique_ptr<ValueBase> value)
{
  // Keys mostly arrive in ascending order, which the hint makes free of any search.
  values_.insert_or_assign(values_.end(), std::string(key), std::move(value));
}

ValueBase* Dict::get(std::string_view key) const
{
  // The map's transparent std::less<> allows a lookup by string_view without building a
  // std::string.
  const auto entry = values_.find(key);
  return entry == values_.end() ? nullptr : entry->second.get();
}

bool Dict::containsKey(std::string_view key) const
{
  return values_.contains(key);
}

void Dict::removeKey(std::string_view key)
{
  popValue(key).reset();
}

std::unique_ptr<ValueBase> Dict::popValue(std::string_view key)
{
  const auto entry = values_.find(key);
  // The value is moved out of the extracted node before that temporary node, with its key, is
  // destroyed at the end of the statement.
  return entry == values_.end() ? nullptr : std::move(values_.extract(entry).mapped());
}

void Dict::accept(ValueBaseVisitor& visitor) const
{
  visitor.visit(*this);
}

void Encoded::accept(ValueBaseVisitor& visitor) const
{
  visitor.visit(*this);
}

} // namespace korvo
