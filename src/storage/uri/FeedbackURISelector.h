#pragma once

#include <memory>

#include "storage/uri/URISelector.h"

namespace korvo {

class ServerStatMan;

/// Prefers, in this order: the fastest known host that no download uses; the first other usable
/// host that no download uses; the least used host; the first URI.
class FeedbackURISelector final : public URISelector {
public:
  explicit FeedbackURISelector(std::shared_ptr<ServerStatMan> serverStatMan);

  [[nodiscard]] std::string select(FileEntry& fileEntry, const UsedHosts& usedHosts) override;

private:
  [[nodiscard]] UriList::const_iterator selectFaster(const UriList& uris,
                                                     const UsedHosts& usedHosts) const;
  [[nodiscard]] UriList::const_iterator selectRarer(const UriList& uris,
                                                    const UsedHosts& usedHosts) const;

  std::shared_ptr<ServerStatMan> serverStatMan_;
};

} // namespace korvo
