#pragma once

#include "engine/group/DownloadHandler.h"

namespace korvo {

/// Follows the fetched metadata of a magnet link with the torrent that it describes, and saves it
/// as a torrent file if asked to.
class UTMetadataPostDownloadHandler final : public PostDownloadHandler {
public:
  UTMetadataPostDownloadHandler();

  /// With "bt-metadata-only" the saved file is the whole result, so a failure to write it throws
  /// DlAbortEx (FILE_CREATE_ERROR).
  void getNextRequestGroups(std::vector<std::shared_ptr<RequestGroup>>& groups,
                            RequestGroup& finished) const override;
};

} // namespace korvo
