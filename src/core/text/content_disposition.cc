/*
 * Breaks a Content-Disposition value into a file name and a charset in one forward pass, then
 * turns the name into a single path component. The parser eats the header from the front of rest_:
 * each helper removes what it matched, so the order of the calls is the grammar. A parameter that
 * does not parse, or a name that is too long, rejects the whole header. Names are stored as raw
 * bytes; conversion to UTF-8 and the path checks come afterwards, in
 * getContentDispositionFilename().
 */
#include "core/text/content_disposition.h"

#include <algorithm>
#include <utility>

#include "core/io/paths.h"
#include "core/text/coding.h"
#include "core/text/strings.h"

namespace korvo::util {

namespace {

constexpr size_t MAX_FILENAME_LENGTH = 1024;

bool isLatin1Charset(std::string_view charset)
{
  return strieq(charset, "iso-8859-1");
}

bool isPrintableLatin1(std::string_view text)
{
  return std::ranges::all_of(text, isIso8859p1);
}

//   header    = [ token *( ";" token "=" value ) ]       with optional white space in between
//   value     = token / quoted-string                    or, after a name that ends in "*":
//   ext-value = charset "'" [ language ] "'" *( attr-char / "%" HEX HEX )
class DispositionParser {
public:
  DispositionParser(std::string_view header, bool defaultUtf8)
      : rest_(header), defaultUtf8_(defaultUtf8)
  {}

  // An empty header gives an empty result, not a failure. Every ";" must be followed by a
  // parameter, so "attachment;" is malformed. The result is moved out, so a parser serves one
  // call.
  std::optional<ContentDisposition> parse()
  {
    takeWhile(isLws);
    if (!rest_.empty() && takeWhile(inRFC2616HttpToken).empty()) {
      return std::nullopt;
    }
    for (takeWhile(isLws); !rest_.empty(); takeWhile(isLws)) {
      if (!take(';') || !parseParameter()) {
        return std::nullopt;
      }
    }
    return std::move(result_);
  }

private:
  bool take(char c)
  {
    const bool found = rest_.starts_with(c);
    rest_.remove_prefix(found ? 1 : 0);
    return found;
  }

  template <typename Predicate>
  std::string_view takeWhile(Predicate predicate)
  {
    const std::string_view run(rest_.begin(), std::ranges::find_if_not(rest_, predicate));
    rest_.remove_prefix(run.size());
    return run;
  }

  bool parseParameter()
  {
    takeWhile(isLws);
    const std::string_view name = takeWhile(inRFC2616HttpToken);
    takeWhile(isLws);
    if (name.empty() || !take('=')) {
      return false;
    }
    takeWhile(isLws);
    std::optional<std::string> value =
        name.size() > 1 && name.ends_with('*') ? parseExtendedValue() : parsePlainValue();
    if (!value) {
      return false;
    }
    if (strieq(name, "filename*")) {
      // exchange() sets the flag and yields its old value, so a second "filename*" fails before it
      // is stored. The first one overwrites a plain name read earlier.
      return !std::exchange(hasExtendedName_, true) && store(std::move(*value));
    }
    if (strieq(name, "filename")) {
      // After "filename*" a plain name is parsed but not stored, so the extended name wins in
      // either order.
      if (hasPlainName_ || hasExtendedName_) {
        return !hasPlainName_;
      }
      hasPlainName_ = true;
      return store(std::move(*value));
    }
    return true;
  }

  bool store(std::string filename)
  {
    result_.filename = std::move(filename);
    return result_.filename.size() <= MAX_FILENAME_LENGTH;
  }

  std::optional<std::string> parsePlainValue()
  {
    if (take('"')) {
      return parseQuotedString();
    }
    const std::string_view token = takeWhile(inRFC2616HttpToken);
    return token.empty() ? std::nullopt : std::optional<std::string>(token);
  }

  std::optional<std::string> parseQuotedString()
  {
    std::string value;
    while (!take('"')) {
      // A backslash is dropped and the byte after it taken as it is, so an escaped quote does not
      // end the string. Text that runs out before the closing quote is refused.
      take('\\');
      if (rest_.empty()) {
        return std::nullopt;
      }
      value += rest_.front();
      rest_.remove_prefix(1);
    }
    if (defaultUtf8_ ? !isWellFormedUtf8(value) : !isPrintableLatin1(value)) {
      return std::nullopt;
    }
    return value;
  }

  std::optional<std::string> parseExtendedValue()
  {
    result_.charset = takeWhile([](char c) { return c != '\'' && inRFC2978MIMECharset(c); });
    if (result_.charset.empty() || !take('\'')) {
      return std::nullopt;
    }
    takeWhile([](char c) { return isAlnum(c) || c == '-'; });
    if (!take('\'')) {
      return std::nullopt;
    }
    std::optional<std::string> value = parseValueCharacters();
    if (value && ((strieq(result_.charset, "utf-8") && !isWellFormedUtf8(*value)) ||
                  (isLatin1Charset(result_.charset) && !isPrintableLatin1(*value)))) {
      return std::nullopt;
    }
    return value;
  }

  std::optional<std::string> parseValueCharacters()
  {
    std::string value(takeWhile(inRFC5987AttrChar));
    while (take('%')) {
      // Bad digits and a header that ends too early both give "", so the two bytes removed below
      // are there. "%41b" becomes "Ab".
      const std::string byte = fromHex(rest_.substr(0, 2));
      if (byte.empty()) {
        return std::nullopt;
      }
      rest_.remove_prefix(2);
      value.append(byte).append(takeWhile(inRFC5987AttrChar));
    }
    return value;
  }

  std::string_view rest_;
  bool defaultUtf8_;
  bool hasPlainName_ = false;
  bool hasExtendedName_ = false;
  ContentDisposition result_;
};

} // namespace

std::optional<ContentDisposition> parse_content_disposition(std::string_view header,
                                                            bool defaultUtf8)
{
  return DispositionParser(header, defaultUtf8).parse();
}

std::string getContentDispositionFilename(std::string_view header, bool defaultUtf8)
{
  const std::optional<ContentDisposition> parsed = parse_content_disposition(header, defaultUtf8);
  if (!parsed) {
    return {};
  }
  const bool isLatin1 = parsed->charset.empty() ? !defaultUtf8 : isLatin1Charset(parsed->charset);
  std::string name = isLatin1 ? iso8859p1ToUtf8(parsed->filename) : parsed->filename;
  // The test needs the decoded name: "a%2Fb" in an extended value has become "a/b" by now, and
  // gives "".
  if (detectDirTraversal(name) || name.find_first_of("/\\") != std::string::npos) {
    return {};
  }
  return name;
}

} // namespace korvo::util
