/*
 * Decides when a torrent has seeded enough, by time, by share ratio or by whichever of several
 * criteria is met first. Resetting a union passes the start of seeding on to its members; the
 * ratio has no start to reset, as it counts earlier sessions too.
 */
#include "bittorrent/swarm/SeedCriteria.h"

#include <algorithm>

#include "bittorrent/swarm/BtRuntime.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

bool TimeSeedCriteria::evaluate() const
{
  // In seconds: a long duration does not fit into nanoseconds.
  return std::chrono::floor<std::chrono::seconds>(start_.elapsed()) >= duration_;
}

ShareRatioSeedCriteria::ShareRatioSeedCriteria(double ratio,
                                               std::shared_ptr<DownloadContext> context,
                                               std::shared_ptr<PieceStorage> pieceStorage,
                                               std::shared_ptr<BtRuntime> btRuntime) noexcept
    : ratio_(ratio), context_(std::move(context)), pieceStorage_(std::move(pieceStorage)),
      btRuntime_(std::move(btRuntime))
{}

bool ShareRatioSeedCriteria::evaluate() const
{
  const int64_t completed = pieceStorage_->getCompletedLength();
  // With nothing completed there is no ratio to divide by, and the criterion counts as met.
  if (completed == 0) {
    return true;
  }
  const double uploaded = static_cast<double>(context_->getNetStat().getSessionUploadLength()) +
                          static_cast<double>(btRuntime_->getUploadLengthAtStartup());
  // With 400 MiB completed, 200 uploaded before and 400 in this session, the ratio is 600 / 400 =
  // 1.5, which meets a limit of 1.5.
  return uploaded / static_cast<double>(completed) >= ratio_;
}

void UnionSeedCriteria::addSeedCriteria(std::unique_ptr<SeedCriteria> criteria)
{
  members_.push_back(std::move(criteria));
}

bool UnionSeedCriteria::evaluate() const
{
  // Without members this is false, so an empty union does not end seeding.
  return std::ranges::any_of(members_, [](const auto& member) { return member->evaluate(); });
}

void UnionSeedCriteria::reset()
{
  for (const auto& member : members_) {
    member->reset();
  }
}

} // namespace korvo
