/*
 * Appends each socket read behind the unconsumed bytes, and rewinds both offsets to the start once
 * drain() has emptied the buffer.
 */
#include "net/socket/SocketRecvBuffer.h"

#include <cassert>
#include <utility>

#include "core/log/log.h"
#include "net/socket/SocketCore.h"

namespace korvo {

SocketRecvBuffer::SocketRecvBuffer(std::shared_ptr<SocketCore> socket) noexcept
    : socket_(std::move(socket))
{}

size_t SocketRecvBuffer::recv()
{
  if (end_ == CAPACITY) {
    KV_LOG_DEBUG("Buffer full");
    return 0;
  }
  const size_t length = socket_->readData(MutableByteView(buffer_).subspan(end_));
  // Reached only when readData() did not throw, so a failed read leaves the buffered bytes counted
  // as before.
  end_ += length;
  return length;
}

void SocketRecvBuffer::drain(size_t length) noexcept
{
  assert(length <= getBufferLength());
  begin_ += length;
  if (bufferEmpty()) {
    truncateBuffer();
  }
}

} // namespace korvo
