#pragma once

#include <limits>

#include "core/cuid.h"

namespace korvo {

/// Hands out command identifiers: 1, 2, ... and 1 again after the largest.
class CUIDCounter {
public:
  cuid_t newID() noexcept
  {
    last_ = last_ == std::numeric_limits<cuid_t>::max() ? 1 : last_ + 1;
    return last_;
  }

private:
  cuid_t last_ = 0;
};

} // namespace korvo
