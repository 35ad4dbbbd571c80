#pragma once

#include <memory>
#include <string>
#include <vector>

namespace korvo {

class BinaryStream;
class Option;
class RequestGroup;
struct MetalinkEntry;

/// Turns a Metalink document into downloads: one for each selected file, or for each set of files
/// that share a torrent. They are appended to `groups` in document order, the download of a torrent
/// right before the download that depends on it.
class Metalink2RequestGroup {
public:
  /// Both throw DlAbortEx (METALINK_PARSE_ERROR) for a bad document, and DownloadFailureException
  /// when the lengths of files that share a torrent overflow.
  static void generate(std::vector<std::shared_ptr<RequestGroup>>& groups,
                       const std::string& metalinkFile, const Option& option,
                       const std::string& baseUri = {});
  static void generate(std::vector<std::shared_ptr<RequestGroup>>& groups, BinaryStream& stream,
                       const Option& option, const std::string& baseUri = {});

private:
  static std::vector<std::shared_ptr<RequestGroup>>
  createRequestGroup(std::vector<MetalinkEntry> entries, const Option& option);
};

} // namespace korvo
