#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "core/time/Timer.h"
#include "core/value/GenericParser.h"
#include "core/value/JsonParser.h"

struct wslay_event_context;

namespace korvo {

class DownloadEngine;
class SocketCore;

namespace rpc {

/// JSON-RPC over one WebSocket connection (RFC 6455): calls in, replies and notifications out.
///
/// A client that does not read cannot make the server hold more and more for it. Beyond MAX_BACKLOG
/// its calls wait, and once as much again has piled up in notifications, the session fails.
class WebSocketSession {
public:
  static constexpr size_t MAX_BACKLOG = 16_MiB;

  WebSocketSession(std::shared_ptr<SocketCore> socket, DownloadEngine& engine);
  ~WebSocketSession();

  WebSocketSession(const WebSocketSession&) = delete;
  WebSocketSession& operator=(const WebSocketSession&) = delete;

  /// Answers a bounded share of the calls that have arrived. False when the session has failed.
  [[nodiscard]] bool onReadEvent();
  /// Sends what is due, as far as the socket takes it. False when the session has failed.
  [[nodiscard]] bool onWriteEvent();

  void addNotification(std::string_view text);

  [[nodiscard]] bool wantRead() const;
  [[nodiscard]] bool wantWrite() const;
  /// Whether onReadEvent() has work that no socket event will announce.
  [[nodiscard]] bool hasBufferedInput() const;
  /// The closing handshake is over.
  [[nodiscard]] bool finish() const;
  /// A close frame has gone one way or the other.
  [[nodiscard]] bool isClosing() const;

private:
  struct Callbacks;

  struct ContextDeleter {
    void operator()(wslay_event_context* context) const noexcept;
  };

  struct Message {
    /// Null if it could not be parsed.
    std::unique_ptr<ValueBase> value;
    bool control = false;
  };

  struct DelayedReply {
    Timer since;
    std::string text;
  };

  void parseUpdate(std::string_view chunk);
  void endMessage(bool control);
  void answer(Message message);
  void addTextMessage(std::string_view text);
  [[nodiscard]] bool isCongested() const;

  std::shared_ptr<SocketCore> socket_;
  DownloadEngine& engine_;
  std::unique_ptr<wslay_event_context, ContextDeleter> context_;

  GenericParser<json::JsonParser> parser_;
  int64_t maxMessageLength_;
  /// Of the message that is arriving.
  int64_t receivedLength_ = 0;
  bool inControlFrame_ = false;
  /// The library reads for as long as it gets bytes. One read at a time keeps us in charge.
  bool mayRead_ = false;
  bool gotBytes_ = false;
  std::deque<Message> unanswered_;

  std::deque<DelayedReply> delayed_;
  size_t delayedLength_ = 0;
  /// Notifications queued since the session became congested.
  size_t excessLength_ = 0;
};

} // namespace rpc
} // namespace korvo
