#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "http/cookie/Cookie.h"

// The readers of cookie files. Each skips the entries that break a rule, and throws DlAbortEx when
// the file cannot be read.

namespace korvo {

/// Reads the Netscape text format: domain, subdomains, path, secure, expiry, name and value,
/// separated by tabs.
class NsCookieParser {
public:
  [[nodiscard]] static std::vector<Cookie> parse(const std::string& filename, int64_t creationTime);
};

/// Reads a web browser's SQLite database, which it opens read-only.
class Sqlite3CookieParser {
public:
  [[nodiscard]] std::vector<Cookie> parse() const;

protected:
  /// `query` selects host, path, secure flag, expiry, name, value and last access time.
  Sqlite3CookieParser(std::string filename, const char* query)
      : filename_(std::move(filename)), query_(query)
  {}

private:
  std::string filename_;
  const char* query_;
};

class Sqlite3MozCookieParser final : public Sqlite3CookieParser {
public:
  explicit Sqlite3MozCookieParser(std::string filename);
};

class Sqlite3ChromiumCookieParser final : public Sqlite3CookieParser {
public:
  explicit Sqlite3ChromiumCookieParser(std::string filename);
};

} // namespace korvo
