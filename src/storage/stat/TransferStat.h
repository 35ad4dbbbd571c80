#pragma once

#include <algorithm>
#include <cstdint>

namespace korvo {

/// A snapshot of speeds (bytes per second) and lengths. Sums and differences leave
/// allTimeUploadLength alone, and differences stop at 0.
struct TransferStat {
  int64_t downloadSpeed = 0;
  int64_t uploadSpeed = 0;
  int64_t sessionDownloadLength = 0;
  int64_t sessionUploadLength = 0;
  int64_t allTimeUploadLength = 0; ///< Includes a torrent's earlier runs.

  constexpr TransferStat& operator+=(const TransferStat& other) noexcept
  {
    downloadSpeed += other.downloadSpeed;
    uploadSpeed += other.uploadSpeed;
    sessionDownloadLength += other.sessionDownloadLength;
    sessionUploadLength += other.sessionUploadLength;
    return *this;
  }

  constexpr TransferStat& operator-=(const TransferStat& other) noexcept
  {
    downloadSpeed -= std::min(downloadSpeed, other.downloadSpeed);
    uploadSpeed -= std::min(uploadSpeed, other.uploadSpeed);
    sessionDownloadLength -= std::min(sessionDownloadLength, other.sessionDownloadLength);
    sessionUploadLength -= std::min(sessionUploadLength, other.sessionUploadLength);
    return *this;
  }

  friend constexpr TransferStat operator+(TransferStat a, const TransferStat& b) noexcept
  {
    return a += b;
  }
  friend constexpr TransferStat operator-(TransferStat a, const TransferStat& b) noexcept
  {
    return a -= b;
  }
};

} // namespace korvo
