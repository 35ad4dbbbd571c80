#pragma once

#include <cstddef>

namespace korvo {

/// The conversation with one peer:
///
///   handshakes --> doPostHandshakeProcessing() --> doInteractionProcessing() ... -->
///   cancelAllPiece()
///
/// Nothing here waits. A RecoverableException ends the connection, and a DownloadFailureException
/// the whole download.
class BtInteractive {
public:
  virtual ~BtInteractive() = default;

  virtual void initiateHandshake() = 0;
  /// True once the peer's handshake has arrived and is accepted.
  virtual bool receiveHandshake() = 0;
  /// The same for the accepting side, which answers as soon as it has seen the info hash.
  virtual bool receiveAndSendHandshake() = 0;
  /// Sends the opening messages.
  virtual void doPostHandshakeProcessing() = 0;
  /// One turn: acts on what has arrived, and sends what is due.
  virtual void doInteractionProcessing() = 0;
  /// Gives back all that the connection was downloading.
  virtual void cancelAllPiece() = 0;

  virtual void sendPendingMessage() = 0;
  [[nodiscard]] virtual size_t countPendingMessage() const = 0;
  [[nodiscard]] virtual bool isSendingMessageInProgress() const = 0;
  /// In the last turn.
  [[nodiscard]] virtual size_t countReceivedMessageInIteration() const = 0;
  /// Whether the last turn left messages behind that no socket event will announce.
  [[nodiscard]] virtual bool hasBufferedMessage() const = 0;
  /// For blocks or, while the metadata is fetched, for pieces of it.
  [[nodiscard]] virtual size_t countOutstandingRequest() const = 0;
};

} // namespace korvo
