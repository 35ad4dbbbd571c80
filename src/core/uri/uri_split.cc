#include "core/uri/uri_split.h"

#include <algorithm>
#include <charconv>
#include <limits>

namespace korvo {

namespace {

constexpr size_t NONE = std::string_view::npos;
constexpr std::string_view AUTHORITY_END = "/?#";

/// Walks the text once. Each step returns whether what it met is acceptable.
///
/// The first byte of a scheme, a user name, a password or a host is taken as part of it even where
/// it is a delimiter, unless the step rules that one out.
class Splitter {
public:
  explicit Splitter(std::string_view text) noexcept : text_(text) {}

  std::optional<uri_split_result> split() noexcept
  {
    if (!takeScheme() || !takeAuthority()) {
      return std::nullopt;
    }
    takePath();
    if (at(pos_) == '?') {
      take(URI_FIELD_QUERY, pos_ + 1, findAny("#", pos_));
    }
    if (at(pos_) == '#') {
      take(URI_FIELD_FRAGMENT, pos_ + 1, text_.size());
    }
    return result_;
  }

private:
  bool takeScheme() noexcept
  {
    take(URI_FIELD_SCHEME, 0, findAny(":", 1));
    if (!text_.substr(pos_).starts_with("://")) {
      return false;
    }
    pos_ += 3;
    return true;
  }

  bool takeAuthority() noexcept
  {
    const size_t start = pos_;
    if (at(start) == '[') {
      return takeIpv6HostAndPort();
    }
    if (endsOrHas(start, "/:@")) {
      return false;
    }
    const size_t stop = findAny(":[/?#", start + 1);
    if (at(stop) != ':') {
      takeUserWithoutPassword(stop);
      if (at(stop) == '[') {
        return pos_ == stop && takeIpv6HostAndPort();
      }
      const bool nothingLeft = pos_ == text_.size();
      take(URI_FIELD_HOST, pos_, stop);
      return !nothingLeft;
    }
    return takeAuthorityAround(stop);
  }

  /// Only what ends the text after the colon tells whether that is a password or a port.
  bool takeAuthorityAround(size_t colon) noexcept
  {
    if (endsOrHas(colon + 1, "/")) {
      return false;
    }
    const size_t stop = at(colon + 1) == '@' ? colon + 1 : findAny("@[/?#", colon + 2);
    if (at(stop) != '@') {
      takeUserWithoutPassword(colon);
      take(URI_FIELD_HOST, pos_, colon);
      return takePort();
    }
    set(URI_FIELD_USERINFO, pos_, stop);
    set(URI_FIELD_USER, pos_, colon);
    set(URI_FIELD_PASSWORD, colon + 1, stop);
    pos_ = stop + 1;
    return takeHostAndPort();
  }

  /// The last "@" before `limit`, if there is one, ends the user name.
  void takeUserWithoutPassword(size_t limit) noexcept
  {
    const size_t length = text_.substr(pos_, limit - pos_).rfind('@');
    if (length != NONE) {
      set(URI_FIELD_USERINFO, pos_, pos_ + length);
      set(URI_FIELD_USER, pos_, pos_ + length);
      pos_ += length + 1;
    }
  }

  bool takeHostAndPort() noexcept
  {
    if (at(pos_) == '[') {
      return takeIpv6HostAndPort();
    }
    if (endsOrHas(pos_, "/:")) {
      return false;
    }
    take(URI_FIELD_HOST, pos_, findAny(":/?#", pos_ + 1));
    return takePort();
  }

  bool takeIpv6HostAndPort() noexcept
  {
    const size_t close = text_.find(']', pos_);
    if (close == NONE || close == pos_ + 1) {
      return false;
    }
    set(URI_FIELD_HOST, pos_ + 1, close);
    result_.ipv6Literal = true;
    pos_ = close + 1;
    return takePort();
  }

  /// Takes the port, if there is one. The authority has to end after it.
  bool takePort() noexcept
  {
    if (at(pos_) == ':') {
      const auto [end, error] =
          std::from_chars(text_.data() + pos_ + 1, text_.data() + text_.size(), result_.port);
      if (error != std::errc()) {
        return false;
      }
      set(URI_FIELD_PORT, 0, 0);
      pos_ = static_cast<size_t>(end - text_.data());
    }
    return endsOrHas(pos_, AUTHORITY_END);
  }

  void takePath() noexcept
  {
    if (at(pos_) != '/') {
      return;
    }
    take(URI_FIELD_PATH, pos_, findAny("?#", pos_));
    if (const size_t name = text_.rfind('/', pos_ - 1) + 1; name < pos_) {
      set(URI_FIELD_BASENAME, name, pos_);
    }
  }

  void set(UriField field, size_t begin, size_t end) noexcept
  {
    result_.field_mask |= static_cast<uint16_t>(1U << field);
    result_.fields[field] = {static_cast<uint16_t>(begin), static_cast<uint16_t>(end - begin)};
  }

  void take(UriField field, size_t begin, size_t end) noexcept
  {
    set(field, begin, end);
    pos_ = end;
  }

  /// NUL at the end.
  [[nodiscard]] char at(size_t index) const noexcept
  {
    return index < text_.size() ? text_[index] : '\0';
  }

  [[nodiscard]] bool endsOrHas(size_t index, std::string_view set) const noexcept
  {
    return index >= text_.size() || set.find(text_[index]) != NONE;
  }

  /// The end of the text when there is none.
  [[nodiscard]] size_t findAny(std::string_view set, size_t from) const noexcept
  {
    // string_view::find_first_of would call memchr for every byte of the text.
    const std::string_view rest = text_.substr(std::min(from, text_.size()));
    return text_.size() - static_cast<size_t>(rest.end() - std::ranges::find_first_of(rest, set));
  }

  std::string_view text_;
  size_t pos_ = 0;
  uri_split_result result_;
};

} // namespace

std::optional<uri_split_result> uri_split(std::string_view text) noexcept
{
  if (text.size() > std::numeric_limits<uint16_t>::max()) {
    return std::nullopt;
  }
  return Splitter(text.substr(0, text.find('\0'))).split();
}

} // namespace korvo
