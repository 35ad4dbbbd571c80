#pragma once

#include "engine/jobs/CheckIntegrityEntry.h"

namespace korvo {

/// The piece check of a torrent. It leads on to allocation and then into the swarm, unless only
/// the check was asked for, or the data is complete and is not to be seeded.
class BtCheckIntegrityEntry final : public PieceHashCheckIntegrityEntry {
public:
  explicit BtCheckIntegrityEntry(RequestGroup& group);

  void onDownloadFinished(CommandList& commands, DownloadEngine& engine) override;

  /// Also the way in for a torrent that needs no check.
  void onDownloadIncomplete(CommandList& commands, DownloadEngine& engine) override;
};

} // namespace korvo
