/*
 * Watches one torrent from a command that asks for a run every second and force-halts the
 * torrent's group once its download speed has been zero for the whole timeout. The watch also
 * ends, without halting anything, when the torrent is already halting or has finished downloading.
 */
#include "bittorrent/swarm/BtStopDownloadCommand.h"

#include "bittorrent/swarm/BtRuntime.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "engine/group/RequestGroup.h"
#include "engine/loop/DownloadEngine.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

BtStopDownloadCommand::BtStopDownloadCommand(cuid_t cuid, DownloadEngine& engine,
                                             TorrentRefs torrent, std::chrono::seconds timeout)
    : TimeBasedCommand(cuid, engine, std::chrono::seconds(1)), torrent_(std::move(torrent)),
      timeout_(timeout)
{}

void BtStopDownloadCommand::preProcess()
{
  if (torrent_.btRuntime->isHalt() || torrent_.pieceStorage->downloadFinished()) {
    enableExit();
  }
}

void BtStopDownloadCommand::process()
{
  RequestGroup& group = torrent_.group;
  if (group.getDownloadContext()->getNetStat().calculateDownloadSpeed() > 0) {
    lastProgress_ = global::wallclock();
  }
  // A run that sees a speed above zero restarts the count. With a timeout of 60 seconds, 59 idle
  // seconds return here and 60 go on to halt.
  if (lastProgress_.elapsed() < timeout_) {
    return;
  }
  KV_LOG_NOTICE(_("GID#%s Stop downloading torrent due to --bt-stop-timeout option."),
                GroupId::toHex(group.getGID()).c_str());
  group.setForceHaltRequested(true, RequestGroup::HALT_REASON_SHUTDOWN);
  getDownloadEngine().setRefreshInterval(std::chrono::milliseconds::zero());
  enableExit();
}

} // namespace korvo
