/*
 * Parses a request or response head that may arrive in pieces of any size. parse() calls step()
 * until the input runs out or the head is complete; step() picks the reader for the current state,
 * which takes bytes off the front, changes the state, or both. Unfinished tokens wait in `text_`
 * and `fieldName_` for the next call. Finished ones move into the HttpHeader, and faults throw
 * DlAbortEx.
 */
#include "http/message/HttpHeaderProcessor.h"

#include <algorithm>
#include <utility>

#include "core/Exception.h"
#include "core/text/chars.h"
#include "core/text/numbers.h"
#include "core/text/strings.h"

namespace korvo {

namespace {

constexpr size_t MAX_FIELD_NAME_LENGTH = 1024;
constexpr size_t MAX_TEXT_LENGTH = 8192;

constexpr bool endsToken(char c) noexcept
{
  return util::isLws(c) || util::isCRLF(c);
}

template <typename Predicate>
std::string_view takeUntil(std::string_view& rest, Predicate stops)
{
  // Without a stop in sight the run is all of `rest`, which is then empty. The readers take that
  // as a sign that the token may go on in the next call.
  const std::string_view run(rest.begin(), std::ranges::find_if(rest, stops));
  rest.remove_prefix(run.size());
  return run;
}

void refuseIf(bool fault, const char* error)
{
  if (fault) {
    throw DlAbortEx(error);
  }
}

int parseStatusCode(std::string_view text)
{
  // The size is tested first, since front() needs a character. What passes lies between 100 and
  // 999, so the number below always parses.
  refuseIf(text.size() != 3 || text.front() == '0' || !std::ranges::all_of(text, util::isDigit),
           "Bad status code: bad status-code");
  return util::parseIntNoThrow(text).value_or(0);
}

} // namespace

HttpHeaderProcessor::HttpHeaderProcessor(ParserMode mode) : mode_(mode)
{
  // The starting state depends on `mode_`, which is set by then.
  clear();
}

void HttpHeaderProcessor::clear()
{
  state_ = mode_ == CLIENT_PARSER ? State::PREV_RES_VERSION : State::PREV_METHOD;
  lastBytesProcessed_ = 0;
  text_.clear();
  fieldName_.clear();
  fieldId_ = HttpHeader::MAX_INTERESTING_HEADER;
  result_ = std::make_unique<HttpHeader>();
  rawHead_.clear();
}

bool HttpHeaderProcessor::parse(std::string_view data)
{
  // Reset first, so that a call that throws reports no bytes as processed.
  lastBytesProcessed_ = 0;
  std::string_view rest = data;
  // A step may change the state without taking a byte, so progress means one or the other. The
  // readers call front() and count on `rest` not being empty.
  while (!rest.empty() && state_ != State::HEADERS_COMPLETE) {
    step(rest);
  }
  const size_t consumed = data.size() - rest.size();
  // `rawHead_` still holds only the earlier calls' bytes here, so the sum is the length of the
  // head so far.
  refuseIf(fieldName_.size() > MAX_FIELD_NAME_LENGTH || text_.size() > MAX_TEXT_LENGTH ||
               rawHead_.size() + consumed > MAX_HEAD_LENGTH,
           "Too large HTTP header");
  lastBytesProcessed_ = consumed;
  rawHead_.append(data.substr(0, consumed));

  if (state_ != State::HEADERS_COMPLETE) {
    return false;
  }
  // Fields come in any order, so this waits for the whole head.
  if (result_->defined(HttpHeader::TRANSFER_ENCODING)) {
    result_->removeLengthFields();
  }
  return true;
}

void HttpHeaderProcessor::step(std::string_view& rest)
{
  constexpr const char* NO_TARGET = "Bad Request-Line: missing request-target";
  constexpr const char* NO_VERSION = "Bad Request-Line: missing HTTP-version";
  constexpr const char* NO_STATUS = "Bad Status-Line: missing status-code";

  switch (state_) {
  case State::PREV_METHOD:
    // The byte is only looked at; METHOD reads it again as the first of the token.
    refuseIf(endsToken(rest.front()), "Bad Request-Line: missing method");
    state_ = State::METHOD;
    break;
  case State::METHOD:
    if (readToken(rest, State::PREV_PATH, NO_TARGET)) {
      result_->setMethod(takeText());
    }
    break;
  case State::PREV_PATH:
    beginToken(rest, State::PATH, NO_TARGET);
    break;
  case State::PATH:
    if (readToken(rest, State::PREV_REQ_VERSION, NO_VERSION)) {
      result_->setRequestPath(takeText());
    }
    break;
  case State::PREV_REQ_VERSION:
    beginToken(rest, State::REQ_VERSION, NO_VERSION);
    break;
  case State::REQ_VERSION:
    readRequestVersion(rest);
    break;

  case State::PREV_RES_VERSION:
    refuseIf(endsToken(rest.front()), "Bad Status-Line: missing HTTP-version");
    state_ = State::RES_VERSION;
    break;
  case State::RES_VERSION:
    if (readToken(rest, State::PREV_STATUS_CODE, NO_STATUS)) {
      result_->setVersion(takeText());
    }
    break;
  case State::PREV_STATUS_CODE:
    beginToken(rest, State::STATUS_CODE, NO_STATUS);
    break;
  case State::STATUS_CODE:
    readStatusCode(rest);
    break;
  case State::PREV_REASON_PHRASE:
    beginText(rest, State::REASON_PHRASE);
    break;
  case State::REASON_PHRASE:
    readReasonPhrase(rest);
    break;

  case State::PREV_EOL:
    expectLineFeed(rest, State::PREV_FIELD_NAME, "Bad HTTP header: missing LF");
    break;
  case State::PREV_FIELD_NAME:
    beginFieldLine(rest);
    break;
  case State::FIELD_NAME:
    readFieldName(rest);
    break;
  case State::PREV_FIELD_VALUE:
    beginText(rest, State::FIELD_VALUE);
    break;
  case State::FIELD_VALUE:
    readFieldValue(rest);
    break;
  case State::PREV_EOH:
    expectLineFeed(rest, State::HEADERS_COMPLETE,
                   "Bad HTTP header: missing LF at the end of the header");
    break;
  case State::HEADERS_COMPLETE:
    break;
  }
}

void HttpHeaderProcessor::beginToken(std::string_view& rest, State token,
                                     const char* errorAtLineEnd)
{
  // A line end where a token is due means that the token is missing. Blanks are left to
  // beginText().
  refuseIf(util::isCRLF(rest.front()), errorAtLineEnd);
  beginText(rest, token);
}

bool HttpHeaderProcessor::readToken(std::string_view& rest, State next, const char* errorAtLineEnd)
{
  text_ += takeUntil(rest, endsToken);
  // The token may not be over yet: "GE" waits in `text_` until "T /" arrives. The state stays, and
  // the caller must not take the text.
  if (rest.empty()) {
    return false;
  }
  refuseIf(util::isCRLF(rest.front()), errorAtLineEnd);
  state_ = next;
  return true;
}

void HttpHeaderProcessor::readRequestVersion(std::string_view& rest)
{
  text_ += takeUntil(rest, endsToken);
  if (!rest.empty()) {
    refuseIf(util::isLws(rest.front()), "Bad Request-Line: LWS after HTTP-version");
    result_->setVersion(takeText());
    // takeUntil() stopped at a blank or a line end, and blanks were refused above, so endLine()
    // gets the CR or LF it needs.
    endLine(rest);
  }
}

void HttpHeaderProcessor::readStatusCode(std::string_view& rest)
{
  text_ += takeUntil(rest, endsToken);
  if (!rest.empty()) {
    result_->setStatusCode(parseStatusCode(takeText()));
    // The byte after the code stays in `rest`. If it is a line end, the reason phrase comes out
    // empty, so "HTTP/1.1 200" is accepted without one.
    state_ = State::PREV_REASON_PHRASE;
  }
}

void HttpHeaderProcessor::beginText(std::string_view& rest, State text)
{
  // Takes one blank per step, so a run of them may be split between calls. The first other byte is
  // left for the next state, even a line end, which makes the text empty.
  if (util::isLws(rest.front())) {
    rest.remove_prefix(1);
  } else {
    state_ = text;
  }
}

void HttpHeaderProcessor::readReasonPhrase(std::string_view& rest)
{
  text_ += takeUntil(rest, util::isCRLF);
  if (!rest.empty()) {
    result_->setReasonPhrase(takeText());
    endLine(rest);
  }
}

void HttpHeaderProcessor::beginFieldLine(std::string_view& rest)
{
  // A field is stored only once the first byte of the next line shows that its value does not
  // continue.
  const char first = rest.front();
  if (util::isLws(first)) {
    // A folded line continues the value.
    refuseIf(fieldName_.empty(), "Bad HTTP header: field name starts with LWS");
    rest.remove_prefix(1);
    state_ = State::FIELD_VALUE;
    return;
  }
  // Before the first field this stores nothing, as `fieldId_` still has its neutral value.
  finishField();
  if (util::isCRLF(first)) {
    rest.remove_prefix(1);
    // A bare LF completes the head at once; after a CR the LF is still due.
    state_ = first == '\n' ? State::HEADERS_COMPLETE : State::PREV_EOH;
    return;
  }
  refuseIf(first == ':', "Bad HTTP header: field name starts with ':'");
  state_ = State::FIELD_NAME;
}

void HttpHeaderProcessor::readFieldName(std::string_view& rest)
{
  fieldName_ += takeUntil(rest, [](char c) { return c == ':' || endsToken(c); });
  if (!rest.empty()) {
    // A blank before the colon is refused, as is a line without a colon.
    refuseIf(rest.front() != ':', "Bad HTTP header: missing ':'");
    rest.remove_prefix(1);
    // idInterestingHeader() compares with lower-case names. Lowering waits for the colon, when the
    // name is whole.
    util::lowercase(fieldName_);
    fieldId_ = idInterestingHeader(fieldName_);
    state_ = State::PREV_FIELD_VALUE;
  }
}

void HttpHeaderProcessor::readFieldValue(std::string_view& rest)
{
  const std::string_view run = takeUntil(rest, util::isCRLF);
  // Values of other fields are passed over without being collected. Their name is still kept, so
  // that a folded line after them is accepted.
  if (fieldId_ != HttpHeader::MAX_INTERESTING_HEADER) {
    text_ += run;
  }
  if (!rest.empty()) {
    endLine(rest);
  }
}

void HttpHeaderProcessor::endLine(std::string_view& rest)
{
  // `rest` must begin with CR or LF. A bare LF ends the line; a CR leads to PREV_EOL, which
  // insists on the LF.
  state_ = rest.front() == '\n' ? State::PREV_FIELD_NAME : State::PREV_EOL;
  rest.remove_prefix(1);
}

void HttpHeaderProcessor::expectLineFeed(std::string_view& rest, State next, const char* error)
{
  refuseIf(rest.front() != '\n', error);
  rest.remove_prefix(1);
  state_ = next;
}

void HttpHeaderProcessor::finishField()
{
  if (fieldId_ != HttpHeader::MAX_INTERESTING_HEADER) {
    // Blanks before the line end were collected with the value and go here.
    result_->put(fieldId_, util::strip(text_));
  }
  // An empty name tells beginFieldLine() that there is no field to continue, and the neutral id
  // keeps this one from being stored twice.
  fieldName_.clear();
  fieldId_ = HttpHeader::MAX_INTERESTING_HEADER;
  text_.clear();
}

std::string HttpHeaderProcessor::takeText()
{
  // Leaves `text_` empty for the next token, which a plain move would not guarantee.
  return std::exchange(text_, {});
}

} // namespace korvo
