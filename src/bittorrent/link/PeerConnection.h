#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/bytes.h"
#include "core/cuid.h"
#include "net/socket/SocketBuffer.h"

namespace korvo {

class ARC4Encryptor;
class Peer;

/// The byte layer of a peer connection: it cuts what arrives into the handshake and the
/// length-prefixed messages of BEP 3, queues what leaves, and encrypts both if so agreed.
///
///   0           resbufOffset_       resbufLength_     capacity
///   | handed out |    getBuffered()    |      room      |
///
/// Received bytes are lent, until the next receive. The end of the stream throws DlAbortEx.
class PeerConnection {
public:
  PeerConnection(cuid_t cuid, std::shared_ptr<Peer> peer, std::shared_ptr<SocketCore> socket);
  ~PeerConnection();

  /// Begins the stream with plaintext that was read before this object existed.
  void presetBuffer(ByteView data);
  /// Makes room for a message of this size, its length prefix included.
  void reserveBuffer(size_t minCapacity);
  void enableEncryption(std::unique_ptr<ARC4Encryptor> encryptor,
                        std::unique_ptr<ARC4Encryptor> decryptor);

  /// As much of the handshake as has arrived. Once whole it is consumed, unless `peek` is set.
  ByteView receiveHandshake(bool peek = false);
  /// The next message without its length prefix, so empty for a keep-alive; nothing while it is
  /// incomplete. Throws DlAbortEx for one that does not fit the buffer.
  std::optional<ByteView> receiveMessage();

  [[nodiscard]] ByteView getBuffered() const noexcept;
  /// Whether a whole message has been read already, which no socket event will announce.
  [[nodiscard]] bool hasBufferedMessage() const noexcept;

  void pushBytes(std::string data, std::unique_ptr<ProgressUpdate> progress = nullptr);
  /// Returns the number of bytes that the socket took.
  size_t sendPendingData();
  /// The pushed messages that are not wholly sent.
  [[nodiscard]] size_t getBufferEntrySize() const noexcept
  {
    return sendBuffer_.getBufferEntrySize();
  }

  // Blocks leave in bursts of megabytes. Freed, that memory would go back to the system after each
  // burst, and mapping it anew costs several times as much as sending it.

  /// A string of this size and of any content.
  [[nodiscard]] std::string takeFrame(size_t size);
  void recycleFrame(std::string&& frame) { spareFrames_.push_back(std::move(frame)); }
  void releaseSpareFrames() noexcept { spareFrames_.clear(); }

private:
  enum class ReadResult { DATA, WOULD_BLOCK, END };

  ReadResult readData(size_t maxLength);
  [[noreturn]] void failAtEnd();
  void compact() noexcept;
  [[nodiscard]] size_t chooseReadSize() const noexcept;

  cuid_t cuid_;
  std::shared_ptr<Peer> peer_;
  std::shared_ptr<SocketCore> socket_;
  std::vector<uint8_t> resbuf_;
  size_t resbufLength_ = 0;
  size_t resbufOffset_ = 0;
  /// Of the message being read or, between messages, of the last one.
  uint32_t payloadLength_ = 0;
  SocketBuffer sendBuffer_;
  std::vector<std::string> spareFrames_;
  std::unique_ptr<ARC4Encryptor> encryptor_;
  std::unique_ptr<ARC4Encryptor> decryptor_;
};

} // namespace korvo
