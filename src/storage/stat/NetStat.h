#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "core/time/Timer.h"
#include "storage/stat/SpeedCalc.h"
#include "storage/stat/TransferStat.h"

namespace korvo {

/// Speeds (bytes per second) and byte counts, in both directions, of a connection, a download or
/// the whole session.
class NetStat {
public:
  enum STATUS { IDLE, ACTIVE };

  void updateDownload(size_t bytes);
  /// updateUploadSpeed() and updateUploadLength() in one.
  void updateUpload(size_t bytes);
  void updateUploadSpeed(size_t bytes) { uploadSpeed_.update(bytes); }
  void updateUploadLength(size_t bytes) noexcept
  {
    sessionUploadLength_ += static_cast<int64_t>(bytes);
  }
  /// Counts bytes that have no part in the speed.
  void addSessionDownloadLength(int64_t bytes) noexcept { sessionDownloadLength_ += bytes; }

  int64_t calculateDownloadSpeed() { return downloadSpeed_.calculateSpeed(); }
  int64_t calculateUploadSpeed() { return uploadSpeed_.calculateSpeed(); }
  int64_t calculateNewestDownloadSpeed(std::chrono::seconds period)
  {
    return downloadSpeed_.calculateNewestSpeed(period);
  }
  int64_t calculateNewestUploadSpeed(std::chrono::seconds period)
  {
    return uploadSpeed_.calculateNewestSpeed(period);
  }
  /// These two also store the average, for getAvg...Speed().
  int64_t calculateAvgDownloadSpeed();
  int64_t calculateAvgUploadSpeed();
  TransferStat toTransferStat();

  [[nodiscard]] int64_t getAvgDownloadSpeed() const noexcept { return avgDownloadSpeed_; }
  [[nodiscard]] int64_t getAvgUploadSpeed() const noexcept { return avgUploadSpeed_; }
  [[nodiscard]] int64_t getMaxDownloadSpeed() const noexcept
  {
    return downloadSpeed_.getMaxSpeed();
  }
  [[nodiscard]] int64_t getMaxUploadSpeed() const noexcept { return uploadSpeed_.getMaxSpeed(); }
  [[nodiscard]] int64_t getSessionDownloadLength() const noexcept { return sessionDownloadLength_; }
  [[nodiscard]] int64_t getSessionUploadLength() const noexcept { return sessionUploadLength_; }
  [[nodiscard]] const Timer& getDownloadStartTime() const noexcept { return downloadStartTime_; }
  [[nodiscard]] STATUS getStatus() const noexcept { return status_; }

  /// Starts over, idle. Only the stored averages are kept.
  void reset();
  /// Starts over, active.
  void downloadStart();
  /// Stores the averages and goes idle.
  void downloadStop();

private:
  SpeedCalc downloadSpeed_;
  SpeedCalc uploadSpeed_;
  Timer downloadStartTime_;
  STATUS status_ = IDLE;
  int64_t avgDownloadSpeed_ = 0;
  int64_t avgUploadSpeed_ = 0;
  int64_t sessionDownloadLength_ = 0;
  int64_t sessionUploadLength_ = 0;
};

} // namespace korvo
