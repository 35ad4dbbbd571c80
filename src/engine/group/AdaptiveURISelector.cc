/*
 * Chooses the URI for the next connection from the speeds and ages in the server statistics.
 * select() may first refill an exhausted list with URIs that timed out, then lets selectOne()
 * decide and takes the chosen URI out of the list. Each decision builds a fresh Mirrors snapshot,
 * so new statistics count at the next call. Two counters carry over between calls, one numbering
 * the connections and one limiting the tests, until resetCounters() starts them again. Apart from
 * the choice, the same snapshot serves to lower a speed limit that the known mirrors could hardly
 * meet.
 */
#include "engine/group/AdaptiveURISelector.h"

#include <algorithm>

#include "core/crypto/random.h"
#include "core/log/log.h"
#include "core/uri/uri.h"
#include "engine/connection/DownloadCommand.h"
#include "engine/group/RequestGroup.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/model/DownloadContext.h"
#include "storage/uri/ServerStatMan.h"
#include "storage/uri/servers.h"

namespace korvo {

namespace {

using namespace std::chrono_literals;

// Below this number of tested mirrors in the list, an untested one is preferred even for a
// connection that would otherwise take the best.
constexpr size_t MIN_TESTED_MIRRORS = 3;
/// A mirror with more samples is never tested again.
constexpr int MAX_RETEST_COUNTER = 8;
constexpr auto MAX_TIMEOUT = 59s;
/// The highest lowest speed limit while no mirror's speed is known.
constexpr int BLIND_SPEED_LIMIT = 4 * 1024;

/// A list of URIs, as the server statistics see it.
class Mirrors {
public:
  Mirrors(const UriList& uris, const ServerStatMan& serverStatMan)
  {
    for (const std::string& uri : uris) {
      const auto server = serverOf(uri);
      // A URI from which no server can be read has no statistics either, and so counts as not
      // tested.
      if (auto stat = server ? serverStatMan.find(server->host, server->scheme) : nullptr) {
        // The better of the two averages stands for the mirror, since it may have been measured in
        // just one of the two ways.
        const int speed =
            std::max(stat->getSingleConnectionAvgSpeed(), stat->getMultiConnectionAvgSpeed());
        tested_.push_back({uri, std::move(stat), speed});
      } else if (firstNotTested_.empty()) {
        firstNotTested_ = uri;
      }
    }
  }

  [[nodiscard]] size_t getNbTestedServers() const { return tested_.size(); }
  [[nodiscard]] const std::string& getFirstNotTestedUri() const { return firstNotTested_; }

  /// A measurement is good for a day, and for twice as long with every further sample.
  [[nodiscard]] std::string getFirstToTestUri() const
  {
    for (const Tested& mirror : tested_) {
      const int counter = mirror.stat->getCounter();
      // With a counter of 0 the measurement expires after 1 day, with 3 after 8 days and with 8
      // after 256 days. The counter is checked first, which also keeps the shift small.
      if (counter <= MAX_RETEST_COUNTER &&
          mirror.stat->getLastUpdated().difference() > 24h * (1 << counter)) {
        return std::string(mirror.uri);
      }
    }
    return {};
  }

  [[nodiscard]] int getMaxDownloadSpeed() const { return tested_.empty() ? 0 : fastest().speed; }

  /// One of the mirrors within a quarter of the best speed. There must be a tested mirror.
  [[nodiscard]] std::string getBestMirror() const
  {
    const int max = getMaxDownloadSpeed();
    // With a best speed of 1000 the bound is 750: a mirror at 751 is near the best, one at exactly
    // 750 is not.
    const int min = max - max / 4;
    std::vector<std::string_view> nearBest;
    for (const Tested& mirror : tested_) {
      if (mirror.speed > min) {
        nearBest.push_back(mirror.uri);
      }
    }
    // The list can even be empty: at a best speed of 3, a quarter rounds down to 0, the bound is 3
    // and the fastest mirror itself does not exceed it. Hence the fallback to fastest() instead of
    // to the list.
    if (nearBest.size() < 2) {
      KV_LOG_DEBUG("AdaptiveURISelector: choosing the best mirror : %.2fKB/s %s (other mirrors are "
                   "at least 25%% slower)",
                   max / 1024.0, uri::maskPassword(fastest().uri).c_str());
      return std::string(fastest().uri);
    }
    const std::string_view choice =
        nearBest.begin()[SimpleRandomizer::getInstance().getRandomNumber(std::ssize(nearBest))];
    KV_LOG_DEBUG("AdaptiveURISelector: choosing randomly one of the best mirrors (range [%.2fKB/s, "
                 "%.2fKB/s]): %s",
                 min / 1024.0, max / 1024.0, uri::maskPassword(choice).c_str());
    return std::string(choice);
  }

private:
  // The view points into the list given to the constructor, so that list must stay unchanged while
  // the snapshot is in use. The getters return copies, which lets select() erase the chosen URI
  // afterwards.
  struct Tested {
    std::string_view uri;
    std::shared_ptr<ServerStat> stat;
    int speed;
  };

  // Must not be called without a tested mirror, as there would be no element to refer to. Among
  // equal speeds the first in the list wins.
  [[nodiscard]] const Tested& fastest() const
  {
    return *std::ranges::max_element(tested_, {}, &Tested::speed);
  }

  std::vector<Tested> tested_;
  std::string firstNotTested_;
};

} // namespace

AdaptiveURISelector::AdaptiveURISelector(std::shared_ptr<ServerStatMan> serverStatMan,
                                         RequestGroup& requestGroup)
    : serverStatMan_(std::move(serverStatMan)), requestGroup_(requestGroup)
{
  resetCounters();
}

void AdaptiveURISelector::resetCounters()
{
  nbConnections_ = 1;
  // A split of 5 allows 4 tests. A split of 1 allows none beyond those that MIN_TESTED_MIRRORS
  // asks for.
  nbServerToEvaluate_ = requestGroup_.getOption()->getAsInt(PREF_SPLIT) - 1;
}

std::string AdaptiveURISelector::select(FileEntry& fileEntry, const UsedHosts& /*usedHosts*/)
{
  KV_LOG_DEBUG("AdaptiveURISelector: called %d", requestGroup_.getNumConnection());
  UriList& uris = fileEntry.getRemainingUris();
  // The refill has to come before selectOne(), so that the URIs put back can be chosen in this
  // same call. It waits until at most one connection is left, as the others might still finish the
  // download.
  if (uris.empty() && requestGroup_.getNumConnection() <= 1) {
    mayRetryWithIncreasedTimeout(fileEntry);
  }
  std::string choice = selectOne(uris);
  if (!choice.empty()) {
    // The choice is a copy of an element of this list, so the search finds it. If the URI is
    // listed twice, the second one stays available.
    uris.erase(std::ranges::find(uris, choice));
  }
  return choice;
}

std::string AdaptiveURISelector::selectOne(const UriList& uris)
{
  if (uris.empty()) {
    return {};
  }
  // A connection beyond the planned ones only replaces another, and tests nothing.
  bool selectBest = true;
  if (const size_t pieces = requestGroup_.getDownloadContext()->getNumPieces(); pieces > 0) {
    // With 4 pieces and 5 concurrent commands, connections 1 to 4 may test a mirror and the 5th
    // takes the best one. While the number of pieces is 0, connections are not counted and go for
    // the best.
    selectBest = std::cmp_greater(nbConnections_, pieces) ||
                 nbConnections_ > requestGroup_.getNumConcurrentCommand();
    ++nbConnections_;
  }

  const Mirrors mirrors(uris, *serverStatMan_);
  const std::string& untested = mirrors.getFirstNotTestedUri();
  if (mirrors.getNbTestedServers() < MIN_TESTED_MIRRORS && !untested.empty()) {
    KV_LOG_DEBUG("AdaptiveURISelector: choosing the first non tested mirror: %s",
                 uri::maskPassword(untested).c_str());
    // These first tests use up the allowance too and may take it below 0, which is why the test
    // further down asks for more than 0.
    --nbServerToEvaluate_;
    return untested;
  }
  if (!selectBest && nbServerToEvaluate_ > 0) {
    --nbServerToEvaluate_;
    if (!untested.empty()) {
      KV_LOG_DEBUG("AdaptiveURISelector: choosing non tested mirror %s for connection #%d",
                   uri::maskPassword(untested).c_str(), nbConnections_);
      return untested;
    }
    // Old measurements are renewed only when the list holds no untested mirror.
    if (std::string stale = mirrors.getFirstToTestUri(); !stale.empty()) {
      KV_LOG_DEBUG("AdaptiveURISelector: choosing mirror %s which has not been tested recently for "
                   "connection #%d",
                   uri::maskPassword(stale).c_str(), nbConnections_);
      return stale;
    }
  }
  // getBestMirror() requires a tested mirror; the empty string tells the caller that there is no
  // choice.
  return mirrors.getNbTestedServers() > 0 ? mirrors.getBestMirror() : std::string();
}

void AdaptiveURISelector::mayRetryWithIncreasedTimeout(FileEntry& fileEntry)
{
  const auto timeout = requestGroup_.getTimeout() * 2;
  // Starting from 10 s, the time-out grows to 20 s and 40 s; 80 s is refused. The return comes
  // before the results are extracted, so the failed URIs then remain recorded as timed out.
  if (timeout > MAX_TIMEOUT) {
    return;
  }
  requestGroup_.setTimeout(timeout);
  for (const URIResult& result : fileEntry.extractURIResult(error_code::TIME_OUT)) {
    KV_LOG_DEBUG("AdaptiveURISelector: will retry server with increased timeout (%ld s): %s",
                 timeout.count(), uri::maskPassword(result.getURI()).c_str());
    fileEntry.getRemainingUris().push_back(result.getURI());
  }
}

void AdaptiveURISelector::tuneDownloadCommand(const UriList& uris, DownloadCommand& command)
{
  // Without a value the command keeps the limit it has.
  if (const auto limit = adjustLowestSpeedLimit(uris)) {
    command.setLowestDownloadSpeedLimit(*limit);
  }
}

std::optional<int> AdaptiveURISelector::adjustLowestSpeedLimit(const UriList& uris) const
{
  const int lowest = requestGroup_.getOption()->getAsInt(PREF_LOWEST_SPEED_LIMIT);
  if (lowest <= 0) {
    return std::nullopt;
  }
  const int max = Mirrors(uris, *serverStatMan_).getMaxDownloadSpeed();
  // If the fastest mirror is known for 20000 and the limit is 8000, the limit drops to 5000. A
  // limit of 5000 or less would stay.
  if (max > 0 && max / 4 < lowest) {
    KV_LOG_NOTICE(
        _("Lowering lowest-speed-limit since known max speed is too near (new:%d was:%d max:%d)"),
        max / 4, lowest, max);
    return max / 4;
  }
  // The best speed is also 0 when mirrors have statistics but no measured speed, so they are
  // treated like unknown ones.
  if (max == 0 && lowest > BLIND_SPEED_LIMIT) {
    KV_LOG_NOTICE(_("Lowering lowest-speed-limit since we have no clue about available speed "
                    "(now:%d was:%d)"),
                  BLIND_SPEED_LIMIT, lowest);
    return BLIND_SPEED_LIMIT;
  }
  return std::nullopt;
}

} // namespace korvo
