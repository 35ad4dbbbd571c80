#pragma once

#include <algorithm>
#include <cstddef>
#include <limits>
#include <utility>
#include <vector>

namespace korvo {

/// A set of integers (file indexes, ports) kept as half-open segments and handed out one by one.
template <typename T>
class SegList {
public:
  /// Adds [first, last); nothing when that is empty.
  void add(T first, T last)
  {
    if (first >= last) {
      return;
    }
    if (segments_.empty()) {
      value_ = first;
    }
    segments_.emplace_back(first, last);
  }

  /// Sorts and merges the segments and rewinds, so that each value comes once, in ascending order.
  void normalize()
  {
    if (segments_.empty()) {
      return;
    }
    std::sort(segments_.begin(), segments_.end());
    auto merged = segments_.begin();
    for (const auto& segment : segments_) {
      if (merged->second < segment.first) {
        *++merged = segment;
      } else {
        merged->second = std::max(merged->second, segment.second);
      }
    }
    segments_.erase(merged + 1, segments_.end());
    index_ = 0;
    value_ = segments_.front().first;
  }

  /// As pairs of the first value and the one after the last.
  [[nodiscard]] const auto& getSegments() const noexcept { return segments_; }

  [[nodiscard]] bool hasNext() const noexcept { return index_ < segments_.size(); }

  // Both need hasNext().
  [[nodiscard]] T peek() const noexcept { return value_; }
  T next()
  {
    const T current = value_++;
    if (value_ == segments_[index_].second && ++index_ < segments_.size()) {
      value_ = segments_[index_].first;
    }
    return current;
  }

private:
  std::vector<std::pair<T, T>> segments_;
  size_t index_ = 0;
  T value_ = std::numeric_limits<T>::min();
};

} // namespace korvo
