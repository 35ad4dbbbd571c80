#pragma once

#include "engine/group/DownloadHandler.h"

namespace korvo {

/// Follows a downloaded Metalink document with the files that it describes.
class MetalinkPostDownloadHandler final : public PostDownloadHandler {
public:
  MetalinkPostDownloadHandler();

  void getNextRequestGroups(std::vector<std::shared_ptr<RequestGroup>>& groups,
                            RequestGroup& finished) const override;
};

} // namespace korvo
