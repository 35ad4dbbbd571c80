#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "core/bytes.h"
#include "http/message/HttpHeader.h"

namespace korvo {

/// Parses an HTTP message head (RFC 9112) from whatever pieces it arrives in.
///
/// Feed parse() until it returns true, take getResult(), and clear() before the next message.
class HttpHeaderProcessor {
public:
  enum ParserMode {
    CLIENT_PARSER, ///< reads responses
    SERVER_PARSER, ///< reads requests
  };

  static constexpr size_t MAX_HEAD_LENGTH = 1_MiB;

  explicit HttpHeaderProcessor(ParserMode mode);

  /// Consumes `data` up to the end of the head; true once the head is complete.
  /// Throws DlAbortEx on a malformed or too large head, after which only clear() may follow.
  bool parse(std::string_view data);
  bool parse(ByteView data) { return parse(asChars(data)); }

  /// How much of its data the last parse() consumed. The rest is the body or the next message.
  [[nodiscard]] size_t getLastBytesProcessed() const noexcept { return lastBytesProcessed_; }

  /// Hands over the head, once parse() has returned true.
  [[nodiscard]] std::unique_ptr<HttpHeader> getResult() noexcept { return std::move(result_); }

  /// Every byte consumed so far, as it was received.
  [[nodiscard]] const std::string& getHeaderString() const noexcept { return rawHead_; }

  void clear();

private:
  /// A PREV_ state stands before the element that it names.
  enum class State {
    PREV_METHOD,
    METHOD,
    PREV_PATH,
    PATH,
    PREV_REQ_VERSION,
    REQ_VERSION,
    PREV_RES_VERSION,
    RES_VERSION,
    PREV_STATUS_CODE,
    STATUS_CODE,
    PREV_REASON_PHRASE,
    REASON_PHRASE,
    PREV_EOL,
    PREV_FIELD_NAME,
    FIELD_NAME,
    PREV_FIELD_VALUE,
    FIELD_VALUE,
    PREV_EOH,
    HEADERS_COMPLETE,
  };

  // Each takes a step at the front of `rest`, which is not empty, and removes what it consumed.
  void step(std::string_view& rest);
  void beginToken(std::string_view& rest, State token, const char* errorAtLineEnd);
  /// True when the token has ended at a blank.
  bool readToken(std::string_view& rest, State next, const char* errorAtLineEnd);
  void readRequestVersion(std::string_view& rest);
  void readStatusCode(std::string_view& rest);
  void beginText(std::string_view& rest, State text);
  void readReasonPhrase(std::string_view& rest);
  void beginFieldLine(std::string_view& rest);
  void readFieldName(std::string_view& rest);
  void readFieldValue(std::string_view& rest);
  void endLine(std::string_view& rest);
  void expectLineFeed(std::string_view& rest, State next, const char* error);

  void finishField();
  std::string takeText();

  ParserMode mode_;
  State state_ = State::PREV_METHOD;
  size_t lastBytesProcessed_ = 0;
  /// The start line's element or the field value that is being read.
  std::string text_;
  std::string fieldName_;
  HttpHeader::InterestingHeader fieldId_ = HttpHeader::MAX_INTERESTING_HEADER;
  std::unique_ptr<HttpHeader> result_;
  std::string rawHead_;
};

} // namespace korvo
