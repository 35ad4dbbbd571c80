/*
 * Reads entries with one line of look-ahead. parseNext() takes a URI line and then option lines up
 * to the first line that is not indented, which stays in line_ as the start of the next entry;
 * hasNext() therefore checks line_ before the file.
 */
#include "engine/input/UriListParser.h"

#include <cerrno>

#include "core/Exception.h"
#include "core/io/GZipFile.h"
#include "core/text/chars.h"
#include "core/text/fmt.h"
#include "core/text/strings.h"
#include "options/OptionParser.h"

namespace korvo {

UriListParser::UriListParser(const std::string& filename)
    : file_(std::make_unique<GZipFile>(filename, IOFile::READ))
{
  if (!*file_) {
    // Saved at once, because the calls that build the message may change errno.
    const int errNum = errno;
    throw DlAbortEx(errNum, fmt(_("Failed to open the file %s, cause: %s"), filename.c_str(),
                                util::safeStrerror(errNum).c_str()));
  }
}

UriListParser::~UriListParser() = default;

bool UriListParser::hasNext()
{
  if (!line_.empty() || (*file_ && !file_->eof())) {
    return true;
  }
  file_->close();
  return false;
}

/// Reads the next line that is neither empty nor a comment; false at the end of the file.
bool UriListParser::readLine()
{
  do {
    line_ = file_->getLine();
    if (file_->isOpen() && !*file_) {
      // What was read of the line may be cut short.
      line_.clear();
      throw DlAbortEx("UriListParser:I/O error.");
    }
    // A last line without a line feed is not empty and still counts.
    if (line_.empty() && file_->eof()) {
      return false;
    }
  } while (line_.empty() || line_ == "\r" || line_.front() == '#');
  return true;
}

void UriListParser::parseNext(std::vector<std::string>& uris, Option& option)
{
  if (line_.empty() && !readLine()) {
    return;
  }
  for (const std::string_view uri : util::splitIter(line_, '\t', {.strip = true})) {
    uris.emplace_back(uri);
  }
  std::string optionLines;
  while (readLine() && util::isLws(line_.front())) {
    optionLines.append(line_).push_back('\n');
  }
  // Parsing waits until the next URI line is in line_, so after a bad option value the next call
  // starts at the following entry.
  OptionParser::getInstance()->parse(option, optionLines);
}

} // namespace korvo
