/*
 * Keeps the speed record of one server: the latest speed, two running averages, a status and the
 * time of the last update. Both averages share counter_, which the caller raises before adding
 * samples and which sets the weight of each sample. Measurements and outcomes seen now refresh
 * lastUpdated_, while the plain setters leave it alone, so a stored record can be restored with
 * its own time.
 */
#include "storage/uri/ServerStat.h"

#include <algorithm>
#include <array>
#include <climits>

#include "core/arithmetic.h"
#include "core/log/log.h"

namespace korvo {

namespace {

// Indexed by STATUS, so the order must match the enum.
constexpr std::array STATUS_STRING{"OK", "ERROR"};

/// The first four samples count evenly; each later one weighs a fifth.
float nextAverage(int average, int counter, float sample)
{
  const auto old = static_cast<float>(average);
  if (counter >= 5) {
    return static_cast<float>(old * 0.8 + sample * 0.2);
  }
  const auto n = static_cast<float>(counter);
  // With average 100, counter 2 and sample 200 this gives 50 + 100 = 150. At counter 1 the old
  // average drops out and the sample replaces it.
  return static_cast<float>(old * ((n - 1) / n) + 1.0 / n * sample);
}

int toInt(float speed)
{
  // The limit is applied in double, which holds INT_MAX exactly; a float would round it up to a
  // value that does not fit an int.
  return static_cast<int>(std::min<double>(speed, INT_MAX));
}

} // namespace

ServerStat::ServerStat(std::string hostname, std::string protocol)
    : hostname_(std::move(hostname)), protocol_(std::move(protocol))
{}

void ServerStat::updateDownloadSpeed(int64_t speed)
{
  downloadSpeed_ = saturatingCast<int>(speed);
  if (speed > 0) {
    status_ = OK;
  }
  lastUpdated_.reset();
}

void ServerStat::updateSingleConnectionAvgSpeed(int64_t speed)
{
  // No sample has been announced, and nextAverage() would divide by zero.
  if (counter_ == 0) {
    return;
  }
  const auto sample = static_cast<float>(speed);
  const float average = nextAverage(singleAvgSpeed_, counter_, sample);
  // With average 1000, counter 2 and sample 400 the new average is 700, below the limit of 800, so
  // the counter restarts. The new average is still stored, but both update methods then ignore
  // samples until increaseCounter() is called.
  if (average < static_cast<float>(static_cast<int>(singleAvgSpeed_ * 0.8))) {
    KV_LOG_DEBUG("ServerStat:%s: resetting counter since single connection speed dropped",
                 hostname_.c_str());
    counter_ = 0;
  }
  KV_LOG_DEBUG("ServerStat:%s: singleConnectionAvgSpeed_ old:%.2fKB/s new:%.2fKB/s last:%.2fKB/s",
               hostname_.c_str(), singleAvgSpeed_ / 1024.0, average / 1024.0, sample / 1024.0);
  singleAvgSpeed_ = toInt(average);
}

void ServerStat::updateMultiConnectionAvgSpeed(int64_t speed)
{
  if (counter_ == 0) {
    return;
  }
  const auto sample = static_cast<float>(speed);
  const float average = nextAverage(multiAvgSpeed_, counter_, sample);
  KV_LOG_DEBUG("ServerStat:%s: multiConnectionAvgSpeed_ old:%.2fKB/s new:%.2fKB/s last:%.2fKB/s",
               hostname_.c_str(), multiAvgSpeed_ / 1024.0, average / 1024.0, sample / 1024.0);
  multiAvgSpeed_ = toInt(average);
}

void ServerStat::increaseCounter() noexcept
{
  counter_ = saturatingAdd(counter_, 1);
}

void ServerStat::setStatus(std::string_view text) noexcept
{
  for (const STATUS status : {OK, ERROR}) {
    if (text == STATUS_STRING[status]) {
      status_ = status;
    }
  }
}

void ServerStat::updateStatus(STATUS status)
{
  KV_LOG_DEBUG("ServerStat: set status %s for %s (%s)", STATUS_STRING[status], hostname_.c_str(),
               protocol_.c_str());
  status_ = status;
  lastUpdated_.reset();
}

std::string ServerStat::toString() const
{
  using std::to_string;
  // parseLine() in ServerStatMan.cc looks these keys up by name and splits at ',' and '=', so a
  // change here must be matched there.
  return "host=" + hostname_ + ", protocol=" + protocol_ +
         ", dl_speed=" + to_string(downloadSpeed_) +
         ", sc_avg_speed=" + to_string(singleAvgSpeed_) +
         ", mc_avg_speed=" + to_string(multiAvgSpeed_) +
         ", last_updated=" + to_string(lastUpdated_.getTimeFromEpoch()) +
         ", counter=" + to_string(counter_) + ", status=" + STATUS_STRING[status_];
}

} // namespace korvo
