#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/bytes.h"

namespace korvo {

class SocketCore;

/// Bytes read from a socket that no parser has consumed yet.
///
///   0          begin_          end_        CAPACITY
///   | consumed |  getBuffer()  |   room    |
///
/// The room comes back only once everything is consumed.
class SocketRecvBuffer {
public:
  static constexpr size_t CAPACITY = 16_KiB;

  explicit SocketRecvBuffer(std::shared_ptr<SocketCore> socket) noexcept;

  /// Returns 0 at the end of the stream, when the read would block (ask the socket's want flags
  /// which) and when there is no room. Throws DlRetryEx on a socket error.
  size_t recv();

  /// Consumes `length` bytes, at most getBufferLength().
  void drain(size_t length) noexcept;
  /// Drops everything.
  void truncateBuffer() noexcept { begin_ = end_ = 0; }

  [[nodiscard]] ByteView getBuffer() const noexcept
  {
    return {buffer_.data() + begin_, getBufferLength()};
  }
  [[nodiscard]] size_t getBufferLength() const noexcept { return end_ - begin_; }
  [[nodiscard]] bool bufferEmpty() const noexcept { return begin_ == end_; }
  [[nodiscard]] const std::shared_ptr<SocketCore>& getSocket() const noexcept { return socket_; }

private:
  std::shared_ptr<SocketCore> socket_;
  size_t begin_ = 0;
  size_t end_ = 0;
  std::array<uint8_t, CAPACITY> buffer_;
};

} // namespace korvo
