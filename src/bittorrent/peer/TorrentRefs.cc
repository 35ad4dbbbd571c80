/*
 * Compares a torrent's current download speed with the level below which it wants more peers.
 */
#include "bittorrent/peer/TorrentRefs.h"

#include <algorithm>

#include "engine/group/RequestGroup.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/model/DownloadContext.h"

namespace korvo {

bool TorrentRefs::isDownloadSlow() const
{
  int64_t threshold = group.getOption()->getAsLLInt(PREF_BT_REQUEST_PEER_SPEED_LIMIT);
  // With a threshold of 50 and a limit of 20, 20 counts; a limit of 0 changes nothing.
  if (const int64_t limit = group.getMaxDownloadSpeedLimit(); limit > 0) {
    threshold = std::min(threshold, limit);
  }
  return group.getDownloadContext()->getNetStat().calculateDownloadSpeed() < threshold;
}

} // namespace korvo
