/*
 * Reads a .netrc file into a list of entries and finds the one for a host. Tokenizer hands out
 * words line by line, and parse() groups them: "machine" or "default" starts an entry, and the
 * words after it fill it until the next one starts. Files that cannot be read and malformed input
 * end the parsing with a DlAbortEx.
 */
#include "http/auth/Netrc.h"

#include <algorithm>
#include <optional>

#include "core/Exception.h"
#include "core/address/address.h"
#include "core/io/BufferedFile.h"
#include "core/text/fmt.h"
#include "core/text/strings.h"

namespace korvo {

namespace {

/// The words of a .netrc file, without its comments.
class Tokenizer {
public:
  explicit Tokenizer(const std::string& path) : file_(path, IOFile::READ)
  {
    if (!file_) {
      throw DlAbortEx(fmt("Cannot open file: %s", path.c_str()));
    }
  }

  /// None at the end of the file.
  std::optional<std::string> next()
  {
    // Loops because blank lines and comments yield no words. Only a "#" at the start of a line
    // marks a comment; elsewhere it is part of a word, such as a password.
    while (index_ == tokens_.size()) {
      if (file_.eof()) {
        return std::nullopt;
      }
      // `tokens_` holds views into `line_`, so the line may be replaced only after its words are
      // used up. For the same reason next() returns copies.
      line_ = readLine();
      tokens_ = util::splitIterM(line_.starts_with('#') ? std::string_view() : line_, " \t",
                                 {.strip = true});
      index_ = 0;
    }
    return std::string(tokens_[index_++]);
  }

  std::string expectValue()
  {
    // The value may stand on a later line and is taken as it is, even if it looks like a keyword:
    // "login password" sets the login to "password".
    auto value = next();
    if (!value) {
      throw DlAbortEx("Netrc:parse error. EOF reached where a token expected.");
    }
    return std::move(*value);
  }

  /// Drops the following lines up to an empty one. The current line's words stay.
  void skipMacroBody()
  {
    std::string line;
    do {
      // In a file with CRLF line ends, an empty line still holds a "\r".
      line = readLine();
    } while (!line.empty() && !line.starts_with('\r'));
  }

private:
  std::string readLine()
  {
    std::string line = file_.getLine();
    if (!file_) {
      throw DlAbortEx("Netrc:I/O error.");
    }
    return line;
  }

  BufferedFile file_;
  std::string line_;
  std::vector<std::string_view> tokens_;
  size_t index_ = 0;
};

/// Reads what belongs to `keyword`. Words that are no keywords mean nothing.
void readAttribute(std::string_view keyword, Tokenizer& tokens, Authenticator& entry)
{
  if (keyword == "login") {
    entry.login = tokens.expectValue();
  } else if (keyword == "password") {
    entry.password = tokens.expectValue();
  } else if (keyword == "account") {
    entry.account = tokens.expectValue();
  } else if (keyword == "macdef") {
    tokens.expectValue();
    tokens.skipMacroBody();
  }
}

} // namespace

bool Authenticator::match(std::string_view hostname) const
{
  return isDefault() || util::noProxyDomainMatch(hostname, machine);
}

void Netrc::parse(const std::string& path)
{
  // Clearing comes first, so a file that cannot be opened leaves no entries from an earlier parse.
  authenticators_.clear();
  Tokenizer tokens(path);
  std::optional<Authenticator> entry;
  const auto finishEntry = [&] {
    if (entry) {
      // The optional still counts as set after the move, so each call must be followed by a new
      // entry or by the end of parsing.
      addAuthenticator(std::move(*entry));
    }
  };
  while (const auto token = tokens.next()) {
    if (*token == "machine" || *token == "default") {
      finishEntry();
      entry = Authenticator{.machine = *token == "machine" ? tokens.expectValue() : ""};
    } else if (entry) {
      readAttribute(*token, tokens, *entry);
    } else {
      throw DlAbortEx(
          fmt("Netrc:parse error. %s encountered where 'machine' or 'default' expected.",
              token->c_str()));
    }
  }
  // No keyword follows the last entry, so it has to be added here.
  finishEntry();
}

const Authenticator* Netrc::findAuthenticator(std::string_view hostname) const
{
  // The first match in the list wins, so a default entry hides those behind it.
  const auto found = std::ranges::find_if(
      authenticators_, [hostname](const Authenticator& entry) { return entry.match(hostname); });
  return found == authenticators_.end() ? nullptr : &*found;
}

} // namespace korvo
