#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <unordered_map>
#include <utility>

#include "core/arithmetic.h"
#include "korvo/korvo.h"

namespace korvo {

/// A sequence of values with unique keys and constant-time lookup by key. Each value is held twice,
/// so Value is meant to be a shared pointer. Iterators yield the values; any change invalidates
/// them. Adding a key that is already there changes nothing.
template <typename Key, typename Value>
class IndexedList {
public:
  using value_type = Value;
  using const_iterator = typename std::deque<Value>::const_iterator;

  [[nodiscard]] size_t size() const noexcept { return values_.size(); }
  [[nodiscard]] bool empty() const noexcept { return values_.empty(); }
  [[nodiscard]] const_iterator begin() const noexcept { return values_.begin(); }
  [[nodiscard]] const_iterator end() const noexcept { return values_.end(); }
  [[nodiscard]] const Value& front() const { return values_.front(); }
  [[nodiscard]] const Value& operator[](size_t position) const { return values_[position]; }

  /// An empty value when the key is absent.
  [[nodiscard]] Value get(const Key& key) const
  {
    const auto found = index_.find(key);
    return found == index_.end() ? Value() : found->second;
  }

  void push_back(Key key, const Value& value) { insert(size(), key, value); }
  void push_front(Key key, const Value& value) { insert(0, key, value); }

  /// Returns the new entry, or end() when the position is past size() or the key is taken.
  const_iterator insert(size_t position, Key key, const Value& value)
  {
    if (position > size() || !index_.emplace(key, value).second) {
      return end();
    }
    const auto offset = static_cast<ptrdiff_t>(position);
    keys_.insert(keys_.begin() + offset, key);
    return values_.insert(begin() + offset, value);
  }

  /// Inserts the values in their order, each under `keyOf(value)`.
  template <typename Values, typename KeyOf>
  void insertRange(size_t position, const Values& values, KeyOf keyOf)
  {
    for (const Value& value : values) {
      const size_t before = size();
      insert(position, keyOf(value), value);
      position += size() - before;
    }
  }

  /// Takes the first value out of a list that is not empty.
  Value pop_front()
  {
    Value value = front();
    erase(begin());
    return value;
  }

  /// Returns the entry after the erased one.
  const_iterator erase(const_iterator entry)
  {
    const auto key = keys_.begin() + (entry - begin());
    index_.erase(*key);
    keys_.erase(key);
    return values_.erase(entry);
  }

  bool remove(Key key)
  {
    if (!index_.contains(key)) {
      return false;
    }
    erase(begin() + positionOf(key));
    return true;
  }

  void clear() noexcept
  {
    index_.clear();
    keys_.clear();
    values_.clear();
  }

  /// Moves an entry, at most to either end, and returns its new position; -1 for an unknown key or
  /// mode. The other entries keep their order.
  int64_t move(Key key, int64_t offset, OffsetMode mode)
  {
    if (!index_.contains(key) || mode < OFFSET_MODE_SET || mode > OFFSET_MODE_END) {
      return -1;
    }
    const int64_t from = positionOf(key);
    const auto last = static_cast<int64_t>(size()) - 1;
    const int64_t origins[] = {0, from, last};
    const int64_t to = std::clamp<int64_t>(saturatingAdd(origins[mode], offset), 0, last);
    moveElement(keys_.begin(), from, to);
    moveElement(values_.begin(), from, to);
    return to;
  }

private:
  [[nodiscard]] ptrdiff_t positionOf(const Key& key) const
  {
    return std::find(keys_.begin(), keys_.end(), key) - keys_.begin();
  }

  template <typename Iterator>
  static void moveElement(Iterator first, ptrdiff_t from, ptrdiff_t to)
  {
    if (from < to) {
      std::rotate(first + from, first + from + 1, first + to + 1);
    } else {
      std::rotate(first + to, first + from, first + from + 1);
    }
  }

  std::deque<Key> keys_;
  std::deque<Value> values_;
  std::unordered_map<Key, Value> index_;
};

} // namespace korvo
