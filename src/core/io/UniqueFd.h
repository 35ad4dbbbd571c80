#pragma once

#include <utility>

namespace korvo {

/// Owns one file descriptor, or none (-1), and closes it on destruction.
class UniqueFd {
public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) noexcept : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept
  {
    reset(other.release());
    return *this;
  }
  ~UniqueFd() { reset(); }

  [[nodiscard]] int get() const noexcept { return fd_; }
  explicit operator bool() const noexcept { return fd_ != -1; }

  /// Gives the descriptor up without closing it.
  [[nodiscard]] int release() noexcept { return std::exchange(fd_, -1); }

  /// Closes the current descriptor and takes `fd`. Leaves errno as it was.
  void reset(int fd = -1) noexcept;

  /// Closes the descriptor, for callers that need the outcome: false, with errno set, on a failure.
  /// The descriptor is gone either way.
  [[nodiscard]] bool close() noexcept;

private:
  int fd_ = -1;
};

} // namespace korvo
