#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/bytes.h"

namespace korvo {

class SocketCore;

/// Hears how the bytes of one queued message leave. The lengths add up to the message's, and the
/// last call has `complete` set. A message that is dropped unsent makes no call.
class ProgressUpdate {
public:
  virtual ~ProgressUpdate() = default;
  virtual void update(size_t length, bool complete) = 0;
  /// After the last update: the string that held the message, in case its memory is of further use.
  virtual void reclaim(std::string&& /*buffer*/) {}
};

/// The send queue of one connection. Small messages leave together in one gather write.
class SocketBuffer {
public:
  explicit SocketBuffer(std::shared_ptr<SocketCore> socket);

  // An empty message is not queued.
  void pushStr(std::string data, std::unique_ptr<ProgressUpdate> progress = nullptr);
  void pushBytes(std::vector<uint8_t> data, std::unique_ptr<ProgressUpdate> progress = nullptr);

  /// Sends until the queue is empty or the socket wants to wait (see its want flags), and returns
  /// the number of bytes sent. Throws DlRetryEx or DlAbortEx.
  size_t send();

  [[nodiscard]] bool sendBufferIsEmpty() const noexcept { return queue_.empty(); }
  /// The number of messages not yet wholly sent.
  [[nodiscard]] size_t getBufferEntrySize() const noexcept { return queue_.size(); }

private:
  struct BufEntry {
    std::variant<std::string, std::vector<uint8_t>> data;
    std::unique_ptr<ProgressUpdate> progress;

    [[nodiscard]] ByteView bytes() const noexcept;
  };

  size_t writeBatch();
  void consume(size_t length);

  std::shared_ptr<SocketCore> socket_;
  std::deque<BufEntry> queue_;
  /// How much of the front entry has been sent.
  size_t offset_ = 0;
};

} // namespace korvo
