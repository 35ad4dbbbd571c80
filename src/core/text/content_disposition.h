#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace korvo::util {

struct ContentDisposition {
  /// Unquoted and percent-decoded, but neither converted nor safe to use. Empty when none is given.
  std::string filename;
  /// That of the header's last extended parameter, if any. Points into the header.
  std::string_view charset;
};

/// Parses the value of a Content-Disposition header (RFC 6266, RFC 5987), strictly: nothing for a
/// malformed header or a name of more than 1024 bytes. "filename*" wins over "filename".
/// `defaultUtf8` says that quoted strings are UTF-8, not ISO-8859-1.
[[nodiscard]] std::optional<ContentDisposition> parse_content_disposition(std::string_view header,
                                                                          bool defaultUtf8);

/// The header's file name in UTF-8, or "" when it has none that is safe as one path component.
[[nodiscard]] std::string getContentDispositionFilename(std::string_view header, bool defaultUtf8);

} // namespace korvo::util
