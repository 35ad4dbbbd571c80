/*
 * Stores the fields of a message head by id and works out ranges, lengths and connection reuse
 * from them on demand. Names become ids through a sorted table whose positions are the enum's
 * values. The numbers are parsed anew at each call, so a malformed one shows up when it is asked
 * for, not when it is put.
 */
#include "http/message/HttpHeader.h"

#include <algorithm>

#include "core/Exception.h"
#include "core/containers/Range.h"
#include "core/text/numbers.h"
#include "core/text/strings.h"

namespace korvo {

namespace {

// The position of a name is its id, so a new field needs its entry at the same place here and in
// the enum.
constexpr std::array<std::string_view, HttpHeader::MAX_INTERESTING_HEADER> INTERESTING_HEADER_NAMES{
    "accept-encoding",
    "access-control-request-headers",
    "access-control-request-method",
    "authorization",
    "connection",
    "content-disposition",
    "content-encoding",
    "content-length",
    "content-range",
    "content-type",
    "digest",
    "infohash",
    "last-modified",
    "link",
    "location",
    "origin",
    "port",
    "retry-after",
    "sec-websocket-key",
    "sec-websocket-version",
    "set-cookie",
    "transfer-encoding",
    "upgrade",
};
// The binary search relies on this order. A forgotten name fails here too, as it leaves an empty
// view at the end.
static_assert(std::ranges::is_sorted(INTERESTING_HEADER_NAMES));

/// "0-9/10" out of "bytes 0-9/10", or out of the "bytes=0-9/10" and "0-9/10" of careless servers.
std::string_view byteRangeSpec(std::string_view value)
{
  if (const size_t space = value.find(' '); space != std::string_view::npos) {
    // With nothing but blanks behind the space, the size stands in for npos and the result is
    // empty.
    return value.substr(std::min(value.find_first_not_of(" \t", space), value.size()));
  }
  const size_t equals = value.find('=');
  return equals == std::string_view::npos ? value : value.substr(equals + 1);
}

int64_t parsePosition(std::string_view text)
{
  const auto position = util::parseLLIntNoThrow(text);
  if (!position || *position < 0) {
    throw DlAbortEx("byte-range-spec must be positive");
  }
  return *position;
}

Range parseContentRange(std::string_view value)
{
  const auto [positions, length] = util::divide(byteRangeSpec(value), '/', false);
  const size_t dash = positions.find('-');
  if (length.empty() || length == "*" || dash == std::string_view::npos) {
    return {};
  }
  return {parsePosition(positions.substr(0, dash)), parsePosition(positions.substr(dash + 1)),
          parsePosition(length)};
}

} // namespace

HttpHeader::InterestingHeader idInterestingHeader(std::string_view name) noexcept
{
  // lower_bound() gives the first name not less than `name`, which may be a different one, so
  // equality is checked next.
  const auto* const found = std::ranges::lower_bound(INTERESTING_HEADER_NAMES, name);
  if (found == INTERESTING_HEADER_NAMES.end() || *found != name) {
    return HttpHeader::MAX_INTERESTING_HEADER;
  }
  return static_cast<HttpHeader::InterestingHeader>(found - INTERESTING_HEADER_NAMES.begin());
}

void HttpHeader::removeLengthFields()
{
  // Has to be read before the fields go. A second call finds no Content-Range and gets the saved
  // value back.
  removedRangeStart_ = getRangeStart();
  fields_[CONTENT_LENGTH].clear();
  fields_[CONTENT_RANGE].clear();
}

const std::string& HttpHeader::find(InterestingHeader id) const noexcept
{
  // The reference points into the field's vector, so a put() to the same field or
  // removeLengthFields() can invalidate it.
  return defined(id) ? fields_[id].front() : KVSTR::NIL;
}

bool HttpHeader::fieldContains(InterestingHeader id, std::string_view token) const
{
  // Items are compared whole: "gzip, chunked" holds "chunked" but not "chunk".
  return std::ranges::any_of(fields_[id], [token](const std::string& value) {
    return std::ranges::any_of(
        util::splitIter(value, ',', {.strip = true}),
        [token](std::string_view item) { return util::strieq(item, token); });
  });
}

Range HttpHeader::getRange() const
{
  if (defined(CONTENT_RANGE)) {
    return parseContentRange(find(CONTENT_RANGE));
  }
  const int64_t length = getContentLength().value_or(0);
  // A length of 10 gives 0-9/10. Zero has no last position, so it gives the empty range.
  return length == 0 ? Range{} : Range{0, length - 1, length};
}

int64_t HttpHeader::getRangeStart() const
{
  if (!defined(CONTENT_RANGE)) {
    return removedRangeStart_;
  }
  const std::string_view first = util::divide(byteRangeSpec(find(CONTENT_RANGE)), '-').first;
  return util::parseLLIntNoThrow(first).value_or(0);
}

std::optional<int64_t> HttpHeader::getContentLength() const
{
  if (!defined(CONTENT_LENGTH)) {
    return std::nullopt;
  }
  const auto length = util::parseLLIntNoThrow(find(CONTENT_LENGTH));
  if (!length || *length < 0) {
    throw DlAbortEx("Content-Length must be positive integer");
  }
  return length;
}

bool HttpHeader::isKeepAlive() const
{
  const std::string& connection = find(CONNECTION);
  // HTTP/1.1 keeps the connection unless told "close"; other versions need an explicit
  // "keep-alive".
  return !util::strieq(connection, "close") &&
         (version_ == "HTTP/1.1" || util::strieq(connection, "keep-alive"));
}

} // namespace korvo
