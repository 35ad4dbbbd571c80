#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace korvo {

class DownloadCommand;
class FileEntry;

using UriList = std::vector<std::string>;

/// The (connection count, host) pairs of the hosts that the session is connected to, least used
/// first.
using UsedHosts = std::vector<std::pair<size_t, std::string>>;

/// Decides which of a file's remaining URIs the next connection uses.
class URISelector {
public:
  virtual ~URISelector() = default;

  /// Takes one URI out of the file's remaining URIs. Empty when there is nothing to offer.
  [[nodiscard]] virtual std::string select(FileEntry& fileEntry, const UsedHosts& usedHosts) = 0;

  /// Adjusts a new download command; `uris` are the file's remaining URIs.
  virtual void tuneDownloadCommand(const UriList& /*uris*/, DownloadCommand& /*command*/) {}

  /// Called when the download has finished.
  virtual void resetCounters() {}
};

} // namespace korvo
