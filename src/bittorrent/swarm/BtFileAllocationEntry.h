#pragma once

#include "engine/jobs/FileAllocationEntry.h"

namespace korvo {

/// The allocation of a torrent's files, after which it joins its swarm and tries its web seeds.
class BtFileAllocationEntry final : public FileAllocationEntry {
public:
  explicit BtFileAllocationEntry(RequestGroup& group);

  void prepareForNextAction(CommandList& commands, DownloadEngine& engine) override;
};

} // namespace korvo
