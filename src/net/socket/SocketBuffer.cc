/*
 * Queues outgoing messages and writes them to a socket in batches. send() alternates writeBatch(),
 * which gathers from the front of the queue without changing it, with consume(), which then drops
 * what was taken and reports progress. offset_ ties the two together: it counts the sent bytes of
 * the front message and returns to 0 when that message leaves.
 */
#include "net/socket/SocketBuffer.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/Exception.h"
#include "core/text/fmt.h"
#include "net/socket/SocketCore.h"

namespace korvo {

namespace {

constexpr size_t MAX_BUFFERS_PER_WRITE = 128;
/// Later messages join the first in one write only up to this total.
constexpr size_t BATCH_SIZE = 24_KiB;

} // namespace

ByteView SocketBuffer::BufEntry::bytes() const noexcept
{
  const auto* text = std::get_if<std::string>(&data);
  return text != nullptr ? asBytes(*text) : ByteView(*std::get_if<std::vector<uint8_t>>(&data));
}

SocketBuffer::SocketBuffer(std::shared_ptr<SocketCore> socket) : socket_(std::move(socket)) {}

void SocketBuffer::pushStr(std::string data, std::unique_ptr<ProgressUpdate> progress)
{
  // An empty message alone in the queue could make a write of 0 bytes, which send() takes for a
  // closed connection.
  if (!data.empty()) {
    queue_.push_back({std::move(data), std::move(progress)});
  }
}

void SocketBuffer::pushBytes(std::vector<uint8_t> data, std::unique_ptr<ProgressUpdate> progress)
{
  if (!data.empty()) {
    queue_.push_back({std::move(data), std::move(progress)});
  }
}

size_t SocketBuffer::send()
{
  size_t total = 0;
  while (!queue_.empty()) {
    const size_t written = writeBatch();
    consume(written);
    total += written;
    // A short write alone is no reason to stop: TLS takes one record at a time, and the caller
    // would have no direction to wait for.
    if (socket_->wantRead() || socket_->wantWrite()) {
      break;
    }
    if (written == 0) {
      throw DlAbortEx(fmt(_("Failed to send data, cause: %s"), "Connection closed."));
    }
  }
  return total;
}

size_t SocketBuffer::writeBatch()
{
  std::array<iovec, MAX_BUFFERS_PER_WRITE> buffers;
  size_t count = 0;
  size_t length = 0;
  for (const BufEntry& entry : queue_) {
    const ByteView bytes = entry.bytes().subspan(count == 0 ? offset_ : 0);
    length += bytes.size();
    // The first message goes whatever its size. With three of 10000 bytes, the third would bring
    // the total to 30000, above 24576, so two leave.
    if (count == buffers.size() || (count > 0 && length > BATCH_SIZE)) {
      break;
    }
    buffers[count++] = {const_cast<uint8_t*>(bytes.data()), bytes.size()};
  }
  return socket_->writeVector({buffers.data(), count});
}

void SocketBuffer::consume(size_t length)
{
  while (length > 0) {
    BufEntry& front = queue_.front();
    // One write may end inside a message: with 100 and 50 bytes queued, 120 written completes the
    // first and leaves offset_ at 20.
    const size_t sent = std::min(length, front.bytes().size() - offset_);
    length -= sent;
    offset_ += sent;
    const bool complete = offset_ == front.bytes().size();
    if (front.progress) {
      front.progress->update(sent, complete);
    }
    if (complete) {
      // The string is moved out last, since front.bytes() above still needs its size.
      if (auto* text = std::get_if<std::string>(&front.data); text != nullptr && front.progress) {
        front.progress->reclaim(std::move(*text));
      }
      queue_.pop_front();
      offset_ = 0;
    }
  }
}

} // namespace korvo
