#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/time/Time.h"

namespace korvo {

/// How fast one (host, protocol) has been, and whether it could be reached. Speeds are in bytes per
/// second, and saturate at the 32 bits that the statistics file allows.
class ServerStat {
public:
  enum STATUS { OK, ERROR };

  ServerStat(std::string hostname, std::string protocol);

  [[nodiscard]] const std::string& getHostname() const noexcept { return hostname_; }
  [[nodiscard]] const std::string& getProtocol() const noexcept { return protocol_; }

  [[nodiscard]] int getDownloadSpeed() const noexcept { return downloadSpeed_; }
  void setDownloadSpeed(int speed) noexcept { downloadSpeed_ = speed; }
  /// Records a measurement made now. A speed above 0 makes the status OK.
  void updateDownloadSpeed(int64_t speed);

  [[nodiscard]] int getSingleConnectionAvgSpeed() const noexcept { return singleAvgSpeed_; }
  void setSingleConnectionAvgSpeed(int speed) noexcept { singleAvgSpeed_ = speed; }
  /// Takes a sample into the average; call increaseCounter() first. A sharp drop resets the
  /// counter.
  void updateSingleConnectionAvgSpeed(int64_t speed);

  [[nodiscard]] int getMultiConnectionAvgSpeed() const noexcept { return multiAvgSpeed_; }
  void setMultiConnectionAvgSpeed(int speed) noexcept { multiAvgSpeed_ = speed; }
  /// Takes a sample into the average; call increaseCounter() first.
  void updateMultiConnectionAvgSpeed(int64_t speed);

  /// The number of samples in the averages.
  [[nodiscard]] int getCounter() const noexcept { return counter_; }
  void setCounter(int counter) noexcept { counter_ = counter; }
  void increaseCounter() noexcept;

  [[nodiscard]] STATUS getStatus() const noexcept { return status_; }
  [[nodiscard]] bool isOK() const noexcept { return status_ == OK; }
  [[nodiscard]] bool isError() const noexcept { return status_ == ERROR; }
  void setStatus(STATUS status) noexcept { status_ = status; }
  /// Ignores any text but "OK" and "ERROR".
  void setStatus(std::string_view text) noexcept;
  /// These two record an outcome seen now.
  void setOK() { updateStatus(OK); }
  void setError() { updateStatus(ERROR); }

  [[nodiscard]] const Time& getLastUpdated() const noexcept { return lastUpdated_; }
  void setLastUpdated(const Time& time) noexcept { lastUpdated_ = time; }

  /// The record's line in the statistics file, without line end.
  [[nodiscard]] std::string toString() const;

private:
  void updateStatus(STATUS status);

  std::string hostname_;
  std::string protocol_;
  int downloadSpeed_ = 0;
  int singleAvgSpeed_ = 0;
  int multiAvgSpeed_ = 0;
  int counter_ = 0;
  STATUS status_ = OK;
  Time lastUpdated_;
};

} // namespace korvo
