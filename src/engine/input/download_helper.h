#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

// Makes downloads of what a user hands over. Each function appends to `result` and queues nothing;
// each download gets a copy of `option` as its own scope. Failures are RecoverableExceptions.

namespace korvo {

class DownloadContext;
class GroupId;
class MetadataInfo;
class Option;
class RequestGroup;
class UriListParser;
class ValueBase;

struct UriFlags {
  /// Take the URIs as mirrors of one file even with "force-sequential".
  bool ignoreForceSequential = false;
  /// Never take an argument for the path of a torrent file or a Metalink document.
  bool ignoreLocalPath = false;
  /// Throw on an unusable argument instead of logging and skipping it.
  bool throwOnError = false;
};

/// All HTTP and FTP URIs give one download, which comes first; every magnet link, torrent file and
/// Metalink document gives its own. A bad pattern, and a bad GID for a magnet link or with
/// "force-sequential", throw whatever the flags say.
void createRequestGroupForUri(std::vector<std::shared_ptr<RequestGroup>>& result,
                              const Option& option, const std::vector<std::string>& uris,
                              UriFlags flags = {});

/// `uris` are further web seeds. `metaInfoUri` says where the torrent came from and may be empty.
void createRequestGroupForBitTorrent(std::vector<std::shared_ptr<RequestGroup>>& result,
                                     const Option& option, const std::vector<std::string>& uris,
                                     const std::string& metaInfoUri, const ValueBase& torrent,
                                     bool adjustAnnounceUri = true);

/// Decodes `torrentData` or, if that is empty, the file `metaInfoUri`.
void createRequestGroupForBitTorrent(std::vector<std::shared_ptr<RequestGroup>>& result,
                                     const Option& option, const std::vector<std::string>& uris,
                                     const std::string& metaInfoUri,
                                     std::string_view torrentData = {},
                                     bool adjustAnnounceUri = true);

/// Reads `metalinkData` or, if that is empty, the file that "metalink-file" names.
void createRequestGroupForMetalink(std::vector<std::shared_ptr<RequestGroup>>& result,
                                   const Option& option, std::string_view metalinkData = {});

/// Reads the whole of the file that "input-file" names.
void createRequestGroupForUriList(std::vector<std::shared_ptr<RequestGroup>>& result,
                                  const Option& option);

/// Reads entries until one gives a download; false once the file is exhausted.
/// After a bad entry has thrown, the next call goes on behind it.
bool createRequestGroupFromUriListParser(std::vector<std::shared_ptr<RequestGroup>>& result,
                                         const Option& option, UriListParser& parser);

[[nodiscard]] std::shared_ptr<UriListParser> openUriListParser(const std::string& filename);

/// Removes "pause" and "gid", which hold for one download only, from the scope and its parents.
void removeOneshotOption(Option& option);

/// Null if the context's first file has no URI.
[[nodiscard]] std::shared_ptr<MetadataInfo>
createMetadataInfoFromFirstFileEntry(const std::shared_ptr<GroupId>& gid,
                                     const DownloadContext& context);

} // namespace korvo
