#include "bittorrent/swarm/SeedCheckCommand.h"

#include "bittorrent/swarm/BtRuntime.h"
#include "bittorrent/swarm/SeedCriteria.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "engine/group/RequestGroup.h"
#include "engine/loop/DownloadEngine.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

SeedCheckCommand::SeedCheckCommand(cuid_t cuid, DownloadEngine& engine, TorrentRefs torrent,
                                   std::unique_ptr<SeedCriteria> criteria)
    : Command(cuid), engine_(engine), torrent_(std::move(torrent)), criteria_(std::move(criteria))
{
  setStatus(STATUS_REALTIME);
  torrent_.group.increaseNumCommand();
}

SeedCheckCommand::~SeedCheckCommand()
{
  torrent_.group.decreaseNumCommand();
}

bool SeedCheckCommand::execute()
{
  BtRuntime& runtime = *torrent_.btRuntime;
  if (!runtime.isHalt()) {
    if (!seeding_ && torrent_.pieceStorage->downloadFinished()) {
      seeding_ = true;
      criteria_->reset();
    }
    if (!seeding_ || !criteria_->evaluate()) {
      // Routine commands run last in a turn, and so see the piece or the upload that it brought.
      engine_.requeueRoutine(*this);
      return false;
    }
    KV_LOG_NOTICE(_("Seeding is over."));
    runtime.setHalt(true);
  }
  // The torrent's other commands need not wait for the next full turn to learn of the halt.
  engine_.setRefreshInterval(std::chrono::milliseconds::zero());
  return true;
}

} // namespace korvo
