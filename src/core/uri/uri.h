#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/uri/uri_split.h"

namespace korvo {

/// Of "http", "https", "ftp" and "sftp", in lower case; 0 for any other scheme.
[[nodiscard]] uint16_t getDefaultPort(std::string_view scheme) noexcept;

namespace uri {

struct UriStruct {
  std::string protocol;
  /// Without the brackets of an IPv6 literal.
  std::string host;
  /// The path up to and including its last "/".
  std::string dir;
  std::string file;
  /// With its "?", or empty.
  std::string query;
  /// Percent-decoded, like the password and unlike the rest.
  std::string username;
  std::string password;
  uint16_t port = 0;
  bool hasPassword = false;
  bool ipv6Literal = false;
};

/// Nothing when the text does not split, or has neither a port nor a scheme with a default one.
/// The fragment is dropped.
[[nodiscard]] std::optional<UriStruct> parse(std::string_view text);

/// The URI's text, without the port if that is the scheme's default.
[[nodiscard]] std::string construct(const UriStruct& parts);

/// Removes ".", ".." and empty segments. Nothing lies above the start, in a relative path too.
[[nodiscard]] std::string normalizePath(std::string path);

/// Resolves `reference` against `base`. Returns it unchanged if it begins with a scheme and "://",
/// or if the base does not parse. A leading "//" is part of the path.
[[nodiscard]] std::string joinUri(std::string_view base, std::string_view reference);

/// The URI with "********" in place of its password, for every text that people may read. Works on
/// malformed URIs too, since those are the ones that error messages quote.
[[nodiscard]] std::string maskPassword(std::string_view text);

} // namespace uri

} // namespace korvo
