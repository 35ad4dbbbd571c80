/*
 * Reads cookies from Netscape text files and from the SQLite databases of browsers. Both ways turn
 * one line or row at a time into a Cookie and leave out those that are malformed, while a failure
 * of the file or database itself throws and gives up what was read so far. The two database
 * parsers share one parse method and differ in their query, which must deliver the columns in the
 * order that mapCookieRow expects.
 */
#include "http/cookie/cookie_files.h"

#include <sqlite3.h>

#include <cmath>
#include <limits>
#include <optional>

#include "core/CHandle.h"
#include "core/Exception.h"
#include "core/address/address.h"
#include "core/io/BufferedFile.h"
#include "core/text/fmt.h"
#include "core/text/numbers.h"
#include "core/text/strings.h"
#include "http/cookie/cookie_helper.h"

namespace korvo {

namespace {

std::optional<int64_t> parseNsExpiry(std::string_view text)
{
  const auto seconds = util::parseDoubleNoThrow(text);
  // NaN would pass the range test below, as comparisons with it are false, and converting it to an
  // integer is undefined.
  if (!seconds || std::isnan(*seconds)) {
    return std::nullopt;
  }
  // 2 to the power of 63 is the first value too large for int64_t, so 1e30 becomes NEVER and -1e30
  // the smallest integer. Smaller values lose their fraction: 12.9 gives 12.
  if (std::abs(*seconds) >= 0x1p63) {
    return *seconds > 0 ? Cookie::NEVER : std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(*seconds);
}

std::optional<Cookie> parseNsLine(std::string_view line, int64_t creationTime)
{
  enum Field { DOMAIN, SUBDOMAINS, PATH, SECURE, EXPIRY, NAME, VALUE };
  const auto fields = util::splitIter(line, '\t', {.strip = true});
  // NAME has the index 5, so six fields are enough; a line without the seventh gives a cookie with
  // an empty value.
  if (line.starts_with('#') || fields.size() <= NAME) {
    return std::nullopt;
  }
  const std::string_view domain = cookie::withoutLeadingDots(fields[DOMAIN]);
  const auto expiry = parseNsExpiry(fields[EXPIRY]);
  if (domain.empty() || !cookie::goodPath(fields[PATH]) || !expiry) {
    return std::nullopt;
  }
  // An expiry of 0 marks a session cookie. Any other value makes it persistent, including a
  // negative one, which has then already expired.
  return Cookie{
      .name = std::string(fields[NAME]),
      .value = std::string(fields.size() > VALUE ? fields[VALUE] : ""),
      .domain = std::string(domain),
      .path = std::string(fields[PATH]),
      .expiryTime = *expiry == 0 ? Cookie::NEVER : *expiry,
      .creationTime = creationTime,
      .persistent = *expiry != 0,
      .hostOnly = util::isNumericHost(domain) || fields[SUBDOMAINS] != "TRUE",
      .secure = fields[SECURE] == "TRUE",
  };
}

std::optional<Cookie> mapCookieRow(sqlite3_stmt* row)
{
  // The order must match the column order of both SELECT statements below, because columns are
  // fetched by index.
  enum Column { HOST, PATH, SECURE, EXPIRY, NAME, VALUE, LAST_ACCESS };
  const auto text = [row](Column column) {
    return util::makeString(reinterpret_cast<const char*>(sqlite3_column_text(row, column)));
  };
  const std::string host = text(HOST);
  // Both queries are expected to give seconds since the Unix epoch. For Chromium,
  // 11644473601000000 divided by 1000000 is 11644473601, and subtracting 11644473600 leaves 1.
  const auto expiry = util::parseLLIntNoThrow(text(EXPIRY));
  const auto lastAccess = util::parseLLIntNoThrow(text(LAST_ACCESS));
  if (!expiry || !lastAccess) {
    return std::nullopt;
  }
  // This is a view into host, which therefore has to stay alive and unchanged. The dot is still
  // looked up in host below: .example.org also covers subdomains, while example.org is host-only.
  const std::string_view domain = cookie::withoutLeadingDots(host);
  Cookie cookie{
      .name = text(NAME),
      .value = text(VALUE),
      .domain = std::string(domain),
      .path = text(PATH),
      .expiryTime = *expiry,
      .creationTime = *lastAccess,
      .lastAccessTime = *lastAccess,
      .persistent = true,
      .hostOnly = util::isNumericHost(domain) || !host.starts_with('.'),
      .secure = text(SECURE) == "1",
  };
  if (domain.empty() || cookie.name.empty() || !cookie::goodPath(cookie.path)) {
    return std::nullopt;
  }
  return cookie;
}

} // namespace

std::vector<Cookie> NsCookieParser::parse(const std::string& filename, int64_t creationTime)
{
  BufferedFile file(filename, IOFile::READ);
  if (!file) {
    throw DlAbortEx(fmt("Failed to open file %s", filename.c_str()));
  }
  std::vector<Cookie> cookies;
  while (!file.eof()) {
    const std::string line = file.getLine();
    // A read error discards the cookies collected so far, so that a truncated list does not pass
    // for the whole file.
    if (!file) {
      throw DlAbortEx("CookieParser:I/O error.");
    }
    if (auto cookie = parseNsLine(line, creationTime)) {
      cookies.push_back(std::move(*cookie));
    }
  }
  return cookies;
}

std::vector<Cookie> Sqlite3CookieParser::parse() const
{
  sqlite3* opened = nullptr;
  int status = sqlite3_open_v2(filename_.c_str(), &opened, SQLITE_OPEN_READONLY, nullptr);
  // SQLite can hand out a handle even when opening fails, and it must be closed too, so it is
  // owned before the status is checked.
  const CHandle<sqlite3, sqlite3_close> database(opened);
  if (status != SQLITE_OK) {
    throw DlAbortEx("SQLite3 database is not opened.");
  }

  sqlite3_stmt* prepared = nullptr;
  status = sqlite3_prepare_v2(database.get(), query_, -1, &prepared, nullptr);
  // Declared after the database so that it is finalized first; sqlite3_close refuses to close a
  // connection with open statements.
  const CHandle<sqlite3_stmt, sqlite3_finalize> statement(prepared);
  std::vector<Cookie> cookies;
  if (status == SQLITE_OK) {
    while ((status = sqlite3_step(statement.get())) == SQLITE_ROW) {
      if (auto cookie = mapCookieRow(statement.get())) {
        cookies.push_back(std::move(*cookie));
      }
    }
  }
  // One test covers a failed prepare, such as for a missing table, and a failed step: the status
  // is SQLITE_DONE only after the last row.
  if (status != SQLITE_DONE) {
    throw DlAbortEx(fmt("Failed to read SQLite3 database: %s", sqlite3_errmsg(database.get())));
  }
  return cookies;
}

Sqlite3MozCookieParser::Sqlite3MozCookieParser(std::string filename)
    : Sqlite3CookieParser(
          std::move(filename),
          "SELECT host, path, isSecure, expiry, name, value, lastAccessed FROM moz_cookies")
{}

// Chromium counts microseconds from the year 1601.
Sqlite3ChromiumCookieParser::Sqlite3ChromiumCookieParser(std::string filename)
    : Sqlite3CookieParser(std::move(filename),
                          "SELECT host_key, path, secure, "
                          "expires_utc / 1000000 - 11644473600 as expires_utc, name, value, "
                          "last_access_utc / 1000000 - 11644473600 as last_access_utc FROM cookies")
{}

} // namespace korvo
