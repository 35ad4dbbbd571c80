/*
 * Runs JSON-RPC over WebSocket on top of wslay's event API, which calls back for socket access,
 * frames and finished messages. onReadEvent() permits one socket read at a time. Chunks are parsed
 * as they come, finished messages wait in unanswered_, and their replies go into the library's
 * queue or, if delayed, into delayed_. onWriteEvent() moves delayed replies that are due into that
 * queue and sends it. The size of both together decides whether the session is congested, which
 * stops reading and answering.
 */
#include "rpc/server/WebSocketSession.h"

#include <wslay/wslay.h>

#include <new>
#include <utility>

#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "engine/loop/DownloadEngine.h"
#include "net/socket/SocketCore.h"
#include "options/Option.h"
#include "rpc/call/json_rpc.h"

namespace korvo::rpc {

namespace {

/// Reads and answers in one turn, so that a busy client starves no download.
constexpr int MAX_STEPS_PER_TURN = 256;

} // namespace

/// The library calls these with the session as their last argument.
struct WebSocketSession::Callbacks {
  static WebSocketSession& sessionOf(void* user) { return *static_cast<WebSocketSession*>(user); }

  /// Turns the outcome of a socket call into what the library expects.
  template <typename Transfer>
  static ssize_t transfer(WebSocketSession& session, Transfer moveBytes)
  {
    // No bytes moved means "try later" if the socket still wants to read or write, and the end of
    // the connection otherwise. The library needs -1 and an error code to tell the two apart. A
    // RecoverableException is turned into a failure here, as it must not unwind through C code.
    bool wouldBlock = false;
    try {
      if (const size_t count = moveBytes(*session.socket_); count > 0) {
        return static_cast<ssize_t>(count);
      }
      wouldBlock = session.socket_->wantRead() || session.socket_->wantWrite();
    } catch (const RecoverableException& ex) {
      KV_LOG_DEBUG_EX(ex, _("Exception caught"));
    }
    wslay_event_set_error(session.context_.get(),
                          wouldBlock ? WSLAY_ERR_WOULDBLOCK : WSLAY_ERR_CALLBACK_FAILURE);
    return -1;
  }

  static ssize_t receive(wslay_event_context_ptr context, uint8_t* buffer, size_t length,
                         int /*flags*/, void* user)
  {
    WebSocketSession& session = sessionOf(user);
    // Each permission covers one read. When the library asks again it is told to wait, which
    // returns control to onReadEvent(), and gotBytes_ keeps the result of the real read.
    if (!std::exchange(session.mayRead_, false)) {
      wslay_event_set_error(context, WSLAY_ERR_WOULDBLOCK);
      return -1;
    }
    const ssize_t count = transfer(session, [&](SocketCore& socket) {
      return socket.readData({buffer, length});
    });
    session.gotBytes_ = count > 0;
    return count;
  }

  static ssize_t send(wslay_event_context_ptr /*context*/, const uint8_t* data, size_t length,
                      int /*flags*/, void* user)
  {
    return transfer(sessionOf(user), [&](SocketCore& socket) {
      return socket.writeData({data, length});
    });
  }

  static void onFrameStart(wslay_event_context_ptr /*context*/,
                           const wslay_event_on_frame_recv_start_arg* frame, void* user)
  {
    // Control frames may come between the fragments of a message, so this is set anew for every
    // frame. Their payload must not get into the half-parsed JSON.
    sessionOf(user).inControlFrame_ = wslay_is_ctrl_frame(frame->opcode) != 0;
  }

  static void onFrameChunk(wslay_event_context_ptr /*context*/,
                           const wslay_event_on_frame_recv_chunk_arg* chunk, void* user)
  {
    if (WebSocketSession& session = sessionOf(user); !session.inControlFrame_) {
      session.parseUpdate(asChars({chunk->data, chunk->data_length}));
    }
  }

  static void onMessage(wslay_event_context_ptr /*context*/,
                        const wslay_event_on_msg_recv_arg* message, void* user)
  {
    sessionOf(user).endMessage(wslay_is_ctrl_frame(message->opcode) != 0);
  }
};

void WebSocketSession::ContextDeleter::operator()(wslay_event_context* context) const noexcept
{
  wslay_event_context_free(context);
}

WebSocketSession::WebSocketSession(std::shared_ptr<SocketCore> socket, DownloadEngine& engine)
    : socket_(std::move(socket)), engine_(engine),
      maxMessageLength_(engine.getOption().getAsLLInt(PREF_RPC_MAX_REQUEST_SIZE))
{
  wslay_event_callbacks callbacks{};
  callbacks.recv_callback = Callbacks::receive;
  callbacks.send_callback = Callbacks::send;
  callbacks.on_frame_recv_start_callback = Callbacks::onFrameStart;
  callbacks.on_frame_recv_chunk_callback = Callbacks::onFrameChunk;
  callbacks.on_msg_recv_callback = Callbacks::onMessage;
  wslay_event_context* context = nullptr;
  // The library keeps `this` for its callbacks, so the session must stay at its address.
  if (wslay_event_context_server_init(&context, &callbacks, this) != 0) {
    throw std::bad_alloc();
  }
  context_.reset(context);
  // The library then does not collect message payloads, and onFrameChunk() is the only source of
  // their bytes.
  wslay_event_config_set_no_buffering(context, 1);
}

WebSocketSession::~WebSocketSession() = default;

bool WebSocketSession::onReadEvent()
{
  // Allows one read per call; further reads need a previous one that brought bytes. If one read
  // brings three calls, step 0 reads, steps 1 to 3 answer, step 4 finds the socket empty and step
  // 5 stops.
  gotBytes_ = true;
  for (int step = 0; step < MAX_STEPS_PER_TURN && !isCongested(); ++step) {
    if (!unanswered_.empty()) {
      Message message = std::move(unanswered_.front());
      unanswered_.pop_front();
      answer(std::move(message));
    } else if (std::exchange(gotBytes_, false)) {
      mayRead_ = true;
      if (wslay_event_recv(context_.get()) != 0) {
        return false;
      }
    } else {
      break;
    }
  }
  return true;
}

bool WebSocketSession::onWriteEvent()
{
  // Checked before the reset below, so a session that has dropped a notification is sure to fail.
  if (excessLength_ > MAX_BACKLOG) {
    return false;
  }
  // Replies are appended in order of time and share one delay, so the oldest is at the front and
  // the loop can stop at the first that is not due.
  while (!delayed_.empty() && delayed_.front().since.elapsed() >= UNAUTHORIZED_REPLY_DELAY) {
    addTextMessage(delayed_.front().text);
    delayedLength_ -= delayed_.front().text.size();
    delayed_.pop_front();
  }
  if (wslay_event_send(context_.get()) != 0) {
    return false;
  }
  if (!isCongested()) {
    excessLength_ = 0;
  }
  return true;
}

// Goes on counting beyond the limit but stops parsing. With a limit of 10 and two chunks of 6, the
// first is parsed, the second only raises the count to 12, and endMessage() discards the value.
void WebSocketSession::parseUpdate(std::string_view chunk)
{
  receivedLength_ += std::ssize(chunk);
  if (receivedLength_ <= maxMessageLength_) {
    parser_.parseUpdate(chunk);
  }
}

void WebSocketSession::endMessage(bool control)
{
  Message message{nullptr, control};
  if (!control) {
    message.value = finishJson(parser_);
    // What fitted may be a whole call, but it is not the message that was sent.
    if (std::exchange(receivedLength_, 0) > maxMessageLength_) {
      message.value.reset();
    }
  }
  // Not answered here, inside the library's callback, but by onReadEvent(), which can hold calls
  // back while the session is congested.
  unanswered_.push_back(std::move(message));
}

void WebSocketSession::answer(Message message)
{
  if (message.control) {
    addTextMessage(toJson(createJsonRpcErrorResponse(RpcResponse::INVALID_REQUEST)));
    return;
  }
  if (!message.value) {
    KV_LOG_INFO("Failed to parse JSON-RPC request");
  }
  JsonRpcReply reply = answerJsonRpc(std::move(message.value), engine_);
  // A client must drop the connection on a text message that is not UTF-8.
  std::string text = replaceMalformedUtf8(std::move(reply.text));
  if (reply.delayed) {
    delayedLength_ += text.size();
    delayed_.push_back({global::wallclock(), std::move(text)});
  } else {
    addTextMessage(text);
  }
}

// While congested, notifications are still queued until their sum exceeds MAX_BACKLOG. At 15 MiB,
// another 2 MiB makes 17, so the text is dropped and the next onWriteEvent() ends the session.
void WebSocketSession::addNotification(std::string_view text)
{
  if (isCongested()) {
    excessLength_ += text.size();
  }
  if (excessLength_ <= MAX_BACKLOG) {
    addTextMessage(text);
  }
}

void WebSocketSession::addTextMessage(std::string_view text)
{
  // The library copies the text when queueing it, so the view need not outlive this call.
  const wslay_event_msg message{WSLAY_TEXT_FRAME, asBytes(text).data(), text.size()};
  // It is also refused once the session is closing, when nobody waits for it any more.
  if (wslay_event_queue_msg(context_.get(), &message) == WSLAY_ERR_NOMEM) {
    throw std::bad_alloc();
  }
}

bool WebSocketSession::isCongested() const
{
  // Delayed replies count too, or a client could pile them up without limit. With 10 MiB queued
  // and 7 MiB delayed, the session is congested.
  return wslay_event_get_queued_msg_length(context_.get()) + delayedLength_ > MAX_BACKLOG;
}

bool WebSocketSession::wantRead() const
{
  // Not reading while congested lets the peer's data back up in its own connection instead of in
  // memory here.
  return wslay_event_want_read(context_.get()) != 0 && !isCongested();
}

bool WebSocketSession::wantWrite() const
{
  // The socket may have to write for TLS even when no frame is queued.
  return wslay_event_want_write(context_.get()) != 0 || socket_->wantWrite();
}

bool WebSocketSession::hasBufferedInput() const
{
  // Calls can be left over from the step limit, and bytes can sit in the socket's own buffer where
  // polling does not see them.
  return (!unanswered_.empty() && !isCongested()) ||
         (wantRead() && socket_->getRecvBufferedLength() > 0);
}

bool WebSocketSession::finish() const
{
  // Calls that came before the close still run, though their replies can no longer be sent. While
  // congested they would not be taken up, so the session does not wait for them.
  return wslay_event_want_read(context_.get()) == 0 &&
         wslay_event_want_write(context_.get()) == 0 && (unanswered_.empty() || isCongested());
}

bool WebSocketSession::isClosing() const
{
  return wslay_event_get_close_sent(context_.get()) != 0 ||
         wslay_event_get_close_received(context_.get()) != 0;
}

} // namespace korvo::rpc
