#pragma once

#include <memory>
#include <string>
#include <vector>

namespace korvo {

class IOFile;
class Option;

/// Reads an input file or a session file, plain or gzip-compressed, one entry at a time.
///
///   # comment
///   http://mirror-1/file <TAB> http://mirror-2/file
///    option=value
class UriListParser {
public:
  /// Throws DlAbortEx when the file cannot be opened.
  explicit UriListParser(const std::string& filename);
  ~UriListParser();

  /// Closes the file once it is exhausted or unreadable.
  [[nodiscard]] bool hasNext();

  /// Appends the next entry's URIs, if there is one, and stores its options.
  /// Throws a RecoverableException on a read error or a bad option value; the entry is then lost.
  void parseNext(std::vector<std::string>& uris, Option& option);

private:
  bool readLine();

  std::unique_ptr<IOFile> file_;
  /// The URI line of the next entry, if it has been read ahead.
  std::string line_;
};

} // namespace korvo
