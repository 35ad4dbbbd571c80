#pragma once

#include <cstdint>

#include "core/arithmetic.h"

namespace korvo {

/// The byte range of a Content-Range header: "bytes startByte-endByte/entityLength".
struct Range {
  int64_t startByte = 0;
  /// Inclusive.
  int64_t endByte = 0;
  int64_t entityLength = 0;

  [[nodiscard]] constexpr int64_t getContentLength() const noexcept
  {
    return endByte < startByte ? 0 : saturatingAdd<int64_t>(saturatingSub(endByte, startByte), 1);
  }

  friend constexpr bool operator==(const Range&, const Range&) = default;
};

} // namespace korvo
