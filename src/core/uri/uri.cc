#include "core/uri/uri.h"

#include <algorithm>
#include <array>
#include <utility>

#include "core/text/chars.h"
#include "core/text/coding.h"

namespace korvo {

uint16_t getDefaultPort(std::string_view scheme) noexcept
{
  using Entry = std::pair<std::string_view, uint16_t>;
  static constexpr std::array<Entry, 4> ports = {
      {{"http", 80}, {"https", 443}, {"ftp", 21}, {"sftp", 22}}};
  const auto* found = std::ranges::find(ports, scheme, &Entry::first);
  return found == ports.end() ? 0 : found->second;
}

namespace uri {

namespace {

constexpr size_t NONE = std::string_view::npos;
constexpr std::string_view SCHEME_END = "://";
constexpr std::string_view PASSWORD_MASK = "********";

// RFC 3986, section 3.1.
bool beginsWithScheme(std::string_view text)
{
  const std::string_view rest(
      std::ranges::find_if_not(text,
                               [](char c) { return util::isAlnum(c) || util::isOneOf(c, "+-."); }),
      text.end());
  return rest.starts_with(SCHEME_END) && util::isAlpha(text.front());
}

/// "scheme://user:password@host:port"
std::string constructOrigin(const UriStruct& parts)
{
  std::string text = parts.protocol;
  text += SCHEME_END;
  if (!parts.username.empty()) {
    text += util::percentEncode(parts.username);
    if (parts.hasPassword) {
      text += ':';
      text += util::percentEncode(parts.password);
    }
    text += '@';
  }
  text += parts.ipv6Literal ? '[' + parts.host + ']' : parts.host;
  if (parts.port != 0 && parts.port != getDefaultPort(parts.protocol)) {
    text += ':';
    text += std::to_string(parts.port);
  }
  return text;
}

/// `dir` begins and ends with "/".
std::string joinPath(const std::string& dir, std::string_view path)
{
  if (path.empty()) {
    return dir;
  }
  return normalizePath(path.starts_with('/') ? std::string(path) : dir + std::string(path));
}

/// The positions of the ":" before a password and of the "@" after it.
struct PasswordBounds {
  size_t colon = NONE;
  size_t at = NONE;
};

PasswordBounds findPassword(std::string_view text, const uri_split_result& parts)
{
  if (!parts.has(URI_FIELD_PASSWORD)) {
    return {};
  }
  // What follows an unescaped "@" in a password counts as host, and is just as secret.
  const auto& host = parts.fields[URI_FIELD_HOST];
  return {parts.fields[URI_FIELD_PASSWORD].offset - size_t{1},
          text.substr(0, size_t{host.offset} + host.length).rfind('@')};
}

/// An unescaped delimiter in the password may be what makes the URI malformed, so this errs on the
/// side of hiding too much.
PasswordBounds guessPassword(std::string_view text)
{
  const size_t schemeEnd = text.find(SCHEME_END);
  if (schemeEnd == NONE) {
    text = text.substr(0, text.find_first_of("/?#"));
  }
  const size_t stop = text.find_first_of(":/", schemeEnd == NONE ? 0 : schemeEnd + 3);
  return stop != NONE && text[stop] == ':' ? PasswordBounds{stop, text.rfind('@')}
                                           : PasswordBounds{};
}

} // namespace

std::optional<UriStruct> parse(std::string_view text)
{
  const auto split = uri_split(text);
  if (!split) {
    return std::nullopt;
  }
  const auto field = [&](UriField which) { return getFieldString(*split, which, text); };

  UriStruct parts;
  parts.protocol = field(URI_FIELD_SCHEME);
  parts.port = split->port != 0 ? split->port : getDefaultPort(parts.protocol);
  if (parts.port == 0) {
    return std::nullopt;
  }
  parts.host = field(URI_FIELD_HOST);
  parts.ipv6Literal = split->ipv6Literal;
  parts.file = field(URI_FIELD_BASENAME);
  const std::string_view path = field(URI_FIELD_PATH);
  parts.dir = path.empty() ? "/" : path.substr(0, path.size() - parts.file.size());
  if (split->has(URI_FIELD_QUERY)) {
    parts.query = '?';
    parts.query += field(URI_FIELD_QUERY);
  }
  parts.username = util::percentDecode(field(URI_FIELD_USER));
  parts.password = util::percentDecode(field(URI_FIELD_PASSWORD));
  parts.hasPassword = split->has(URI_FIELD_PASSWORD);
  return parts;
}

std::string construct(const UriStruct& parts)
{
  std::string text = constructOrigin(parts);
  text += parts.dir;
  if (!parts.dir.ends_with('/')) {
    text += '/';
  }
  text += parts.file;
  text += parts.query;
  return text;
}

std::string normalizePath(std::string path)
{
  // Segments only ever move towards the front, so the result is built over the input.
  const size_t root = path.starts_with('/') ? 1 : 0;
  size_t kept = root;
  for (size_t begin = root; begin < path.size();) {
    const size_t slash = std::min(path.find('/', begin), path.size());
    const size_t end = std::min(slash + 1, path.size());
    const std::string_view name = std::string_view(path).substr(begin, slash - begin);
    if (name == "..") {
      if (kept > root) {
        const size_t parentSlash = path.rfind('/', kept - 2);
        kept = parentSlash == NONE ? 0 : parentSlash + 1;
      }
    } else if (!name.empty() && name != ".") {
      std::string::traits_type::move(&path[kept], &path[begin], end - begin);
      kept += end - begin;
    }
    begin = end;
  }
  path.resize(kept);
  return path;
}

std::string joinUri(std::string_view base, std::string_view reference)
{
  const auto parts = beginsWithScheme(reference) ? std::nullopt : parse(base);
  if (!parts) {
    return std::string(reference);
  }
  reference = reference.substr(0, reference.find('#'));
  const std::string_view path = reference.substr(0, reference.find('?'));

  std::string joined = constructOrigin(*parts) + joinPath(parts->dir, path);
  if (reference.starts_with('?')) {
    joined += parts->file;
  }
  joined += reference.substr(path.size());
  return joined;
}

std::string maskPassword(std::string_view text)
{
  const auto parts = uri_split(text);
  const auto [colon, at] = parts ? findPassword(text, *parts) : guessPassword(text);
  std::string masked(text);
  if (at != NONE && colon < at) {
    masked.replace(colon + 1, at - colon - 1, PASSWORD_MASK);
  }
  return masked;
}

} // namespace uri

} // namespace korvo
