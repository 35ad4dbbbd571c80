#pragma once

#include <utility>

namespace korvo {

/// A function-local static that is never destroyed, so that it still works when a host shuts the
/// library down from one of its own static destructors.
template <typename T>
class Immortal {
public:
  template <typename... Args>
  explicit Immortal(Args&&... args) : value_(std::forward<Args>(args)...)
  {}
  ~Immortal() {} // NOLINT(modernize-use-equals-default): a defaulted one would be deleted
  Immortal(const Immortal&) = delete;
  Immortal& operator=(const Immortal&) = delete;

  T& operator*() noexcept { return value_; }
  T* operator->() noexcept { return &value_; }

private:
  union {
    T value_;
  };
};

} // namespace korvo
