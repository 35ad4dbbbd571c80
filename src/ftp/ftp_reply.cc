/*
 * Finds where a reply ends in the buffered text and extracts its status, size, time, port or path.
 * findEndOfResponse() has to come first, because the parsers expect a complete reply. The
 * functions share no state. They report bad input in different ways: some throw, to retry or to
 * give up the URI, while others return 0 or a null time and leave the decision to the caller.
 */
#include "ftp/ftp_reply.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "core/Exception.h"
#include "core/text/chars.h"
#include "core/text/fmt.h"
#include "core/text/numbers.h"
#include "core/text/strings.h"
#include "engine/connection/failure_texts.h"

namespace korvo::ftp {

namespace {

constexpr size_t STATUS_LENGTH = 3;
constexpr std::string_view CRLF = "\r\n";
constexpr size_t NONE = std::string_view::npos;

bool isNumber(std::string_view text) noexcept
{
  return std::ranges::all_of(text, util::isDigit);
}

/// The value of the digits that `text` begins with.
int toNumber(std::string_view text) noexcept
{
  int number = 0;
  std::from_chars(text.begin(), text.end(), number);
  return number;
}

} // namespace

int getStatus(std::string_view text) noexcept
{
  // The length test also guards the index of the separator. toNumber() gets the whole text and
  // stops at that separator, so "226 Done" gives 226.
  const bool valid = text.size() > STATUS_LENGTH && isNumber(text.substr(0, STATUS_LENGTH)) &&
                     util::isOneOf(text[STATUS_LENGTH], " -");
  return valid ? toNumber(text) : 0;
}

std::optional<size_t> findEndOfResponse(std::string_view buffer)
{
  if (buffer.size() <= STATUS_LENGTH) {
    return std::nullopt;
  }
  size_t lastLine = 0;
  if (buffer[STATUS_LENGTH] == '-') {
    // A multi-line reply ends with the line that repeats its status before a space. For
    // "230-Hi\r\n230 Ok\r\n" the match is at 6, `lastLine` becomes 8 and the result is 16.
    lastLine = buffer.find(std::string(CRLF).append(buffer.substr(0, STATUS_LENGTH)) + ' ');
    if (lastLine == NONE) {
      return std::nullopt;
    }
    lastLine += CRLF.size();
  }
  const size_t end = buffer.find(CRLF, lastLine);
  return end == NONE ? std::nullopt : std::optional(end + CRLF.size());
}

int64_t parseSizeReply(std::string_view reply)
{
  const auto size = util::parseLLIntNoThrow(util::divide(reply, ' ').second);
  // Zero passes, so an empty file has a valid size.
  if (!size || *size < 0) {
    throw DlAbortEx("Size must be positive integer");
  }
  return *size;
}

Time parseMdtmReply(std::string_view reply)
{
  constexpr size_t LENGTH = std::string_view("YYYYMMDDhhmmss").size();
  // Whatever follows the first 14 characters, such as a fraction of a second, is cut off.
  const std::string_view digits = util::stripIter(reply.substr(STATUS_LENGTH)).substr(0, LENGTH);
  if (digits.size() != LENGTH || !isNumber(digits)) {
    return Time::null();
  }
  std::tm fields{};
  fields.tm_year = toNumber(digits.substr(0, 4)) - 1900;
  fields.tm_mon = toNumber(digits.substr(4, 2)) - 1;
  fields.tm_mday = toNumber(digits.substr(6, 2));
  fields.tm_hour = toNumber(digits.substr(8, 2));
  fields.tm_min = toNumber(digits.substr(10, 2));
  fields.tm_sec = toNumber(digits.substr(12, 2));
  // MDTM times are in UTC, hence timegm(); mktime() would apply the local time zone.
  return Time(timegm(&fields));
}

uint16_t parsePasvReply(std::string_view reply)
{
  constexpr int NUMBERS = 6;
  // Four numbers of the address, then the port's high byte and its low byte.
  std::string_view rest = util::divide(reply, '(').second;
  unsigned previous = 0;
  unsigned last = 0;
  // Each round moves the last number to `previous`, so the port's two bytes remain at the end.
  // "(10,0,0,5,19,137)" leaves 19 and 137, which give 19 * 256 + 137 = 5001.
  for (int i = 0; i < NUMBERS; ++i) {
    previous = last;
    const auto [end, error] = std::from_chars(rest.begin(), rest.end(), last);
    rest = std::string_view(end, rest.end());
    if (error != std::errc() || (i + 1 < NUMBERS && !rest.starts_with(','))) {
      throw DlRetryEx(_("Invalid response."));
    }
    rest = util::divide(rest, ',').second;
  }
  return static_cast<uint16_t>(previous * 256 + last);
}

uint16_t parseEpsvReply(std::string_view reply)
{
  const size_t open = reply.find('(');
  const size_t close = reply.find(')');
  // A missing "(" makes `open` the largest size_t, so `close < open` covers that case too.
  if (close == NONE || close < open) {
    return 0;
  }
  const auto fields = util::splitIter(reply.substr(open + 1, close - open - 1), '|',
                                      {.strip = true, .allowEmpty = true});
  // "|||5001|" splits into five fields, as empty ones are kept, and the port is at index 3.
  // Parsing 32 bits lets 70000 be recognised as too large instead of wrapping.
  const uint32_t port = fields.size() == 5 ? util::parseUIntNoThrow(fields[3]).value_or(0) : 0;
  return port <= UINT16_MAX ? static_cast<uint16_t>(port) : 0;
}

std::string parsePwdReply(std::string_view reply)
{
  const std::string_view rest = util::divide(reply, '"', false).second;
  const size_t end = rest.find('"');
  if (end == NONE) {
    throw DlAbortEx(_("Invalid response."), error_code::FTP_PROTOCOL_ERROR);
  }
  return std::string(rest.substr(0, end));
}

void throwUnexpectedStatus(int status)
{
  throw DlAbortEx(failure_texts::badStatus(status), error_code::FTP_PROTOCOL_ERROR);
}

} // namespace korvo::ftp
