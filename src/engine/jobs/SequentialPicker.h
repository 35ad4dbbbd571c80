#pragma once

#include <algorithm>
#include <cassert>
#include <deque>
#include <memory>

namespace korvo {

/// A queue of jobs that are worked off one at a time; the one under way is "picked".
template <typename T>
class SequentialPicker {
public:
  void push(std::unique_ptr<T> entry) { queue_.push_back(std::move(entry)); }

  [[nodiscard]] bool hasNext() const noexcept { return !queue_.empty(); }
  /// Not counting the picked entry.
  [[nodiscard]] size_t countEntryInQueue() const noexcept { return queue_.size(); }

  T& pickNext()
  {
    assert(hasNext());
    picked_ = std::move(queue_.front());
    queue_.pop_front();
    return *picked_;
  }

  [[nodiscard]] bool isPicked() const noexcept { return picked_ != nullptr; }
  [[nodiscard]] T* getPickedEntry() const noexcept { return picked_.get(); }
  void dropPickedEntry() { picked_.reset(); }

  [[nodiscard]] const auto& getQueuedEntries() const noexcept { return queue_; }

  /// Whether a waiting entry satisfies `matches(const T&)`.
  template <typename Predicate>
  [[nodiscard]] bool isQueued(Predicate matches) const
  {
    return std::ranges::any_of(queue_, [&](const auto& entry) { return matches(*entry); });
  }

private:
  std::deque<std::unique_ptr<T>> queue_;
  std::unique_ptr<T> picked_;
};

} // namespace korvo
