#pragma once

#include <memory>
#include <optional>

#include "storage/uri/URISelector.h"

namespace korvo {

class RequestGroup;
class ServerStatMan;

/// Measures a few mirrors first, spends some further connections on mirrors that are untested or
/// were tested long ago, and otherwise keeps to the fastest ones.
class AdaptiveURISelector final : public URISelector {
public:
  /// `requestGroup` must outlive the selector.
  AdaptiveURISelector(std::shared_ptr<ServerStatMan> serverStatMan, RequestGroup& requestGroup);

  /// When nothing else is left, doubles a short time-out and retries the mirrors that timed out.
  [[nodiscard]] std::string select(FileEntry& fileEntry, const UsedHosts& usedHosts) override;
  /// Lowers the command's lowest speed limit to what the known mirrors can deliver.
  void tuneDownloadCommand(const UriList& uris, DownloadCommand& command) override;
  void resetCounters() override;

  /// The lowered limit for a connection that could turn to `uris` instead, if it needs one.
  [[nodiscard]] std::optional<int> adjustLowestSpeedLimit(const UriList& uris) const;

private:
  std::string selectOne(const UriList& uris);
  void mayRetryWithIncreasedTimeout(FileEntry& fileEntry);

  std::shared_ptr<ServerStatMan> serverStatMan_;
  RequestGroup& requestGroup_;
  int nbServerToEvaluate_ = 0; ///< How many more connections may test a mirror.
  int nbConnections_ = 1;      ///< The number of the next connection.
};

} // namespace korvo
