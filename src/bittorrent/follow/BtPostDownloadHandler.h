#pragma once

#include "engine/group/DownloadHandler.h"

namespace korvo {

/// Follows a downloaded torrent file, on disk or in memory, with the torrent itself.
class BtPostDownloadHandler final : public PostDownloadHandler {
public:
  BtPostDownloadHandler();

  void getNextRequestGroups(std::vector<std::shared_ptr<RequestGroup>>& groups,
                            RequestGroup& finished) const override;
};

} // namespace korvo
