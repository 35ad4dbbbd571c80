#pragma once

#include <cstdint>

namespace korvo {

/// A long local job whose progress, in bytes, can be shown.
class ProgressAwareEntry {
public:
  virtual ~ProgressAwareEntry() = default;

  [[nodiscard]] virtual int64_t getCurrentLength() const = 0;
  [[nodiscard]] virtual int64_t getTotalLength() const = 0;
  [[nodiscard]] virtual bool finished() const = 0;
};

} // namespace korvo
