#pragma once

#include <cstddef>
#include <cstdint>

#include "core/bytes.h"

namespace korvo {

/// Bytes that can be read and written at any offset. Failures are thrown.
class BinaryStream {
public:
  virtual ~BinaryStream() = default;

  virtual void writeData(ByteView data, int64_t offset) = 0;

  /// Returns the number of bytes read: 0 at or after the end of the data.
  virtual size_t readData(MutableByteView data, int64_t offset) = 0;

  /// Sets the length, where the stream has one that can be set.
  virtual void truncate(int64_t /*length*/) {}

  /// Reserves room for a range, where the stream can. With `sparse` only the length grows.
  virtual void allocate(int64_t /*offset*/, int64_t /*length*/, bool /*sparse*/) {}
};

} // namespace korvo
