/*
 * Feeds byte counts into one SpeedCalc per direction and keeps the session totals beside them.
 * downloadStart() clears both meters and totals, and downloadStop() stores the averages, so
 * getAvg...Speed() can still return them after a later reset().
 */
#include "storage/stat/NetStat.h"

namespace korvo {

void NetStat::updateDownload(size_t bytes)
{
  downloadSpeed_.update(bytes);
  sessionDownloadLength_ += static_cast<int64_t>(bytes);
}

void NetStat::updateUpload(size_t bytes)
{
  updateUploadSpeed(bytes);
  updateUploadLength(bytes);
}

int64_t NetStat::calculateAvgDownloadSpeed()
{
  avgDownloadSpeed_ = downloadSpeed_.calculateAvgSpeed();
  return avgDownloadSpeed_;
}

int64_t NetStat::calculateAvgUploadSpeed()
{
  avgUploadSpeed_ = uploadSpeed_.calculateAvgSpeed();
  return avgUploadSpeed_;
}

TransferStat NetStat::toTransferStat()
{
  // Taking the snapshot alters the meters: each speed calculation drops old slots and may raise
  // the maximum. The last field, allTimeUploadLength, is 0 because only session bytes are counted
  // here.
  return {calculateDownloadSpeed(), calculateUploadSpeed(), sessionDownloadLength_,
          sessionUploadLength_, 0};
}

void NetStat::reset()
{
  downloadSpeed_.reset();
  uploadSpeed_.reset();
  downloadStartTime_ = global::wallclock();
  status_ = IDLE;
  sessionDownloadLength_ = sessionUploadLength_ = 0;
}

void NetStat::downloadStart()
{
  reset();
  status_ = ACTIVE;
}

void NetStat::downloadStop()
{
  calculateAvgDownloadSpeed();
  calculateAvgUploadSpeed();
  status_ = IDLE;
}

} // namespace korvo
