/*
 * Deals out upload slots while downloading, as flags on the peers. executeChoke() marks each
 * active peer as to be choked and collects those that are not snubbed; plannedOptimisticUnchoke()
 * draws a random peer in round 0, and regularUnchoke() then lifts the mark from the interested
 * ones among the first three. The draw has to come first, because the regular step reads the
 * optimistic flags.
 */
#include "bittorrent/peer/BtLeecherStateChoke.h"

#include <algorithm>
#include <span>
#include <vector>

#include "core/crypto/random.h"
#include "core/log/log.h"

namespace korvo {

namespace {

constexpr int ROUNDS = 3;
constexpr size_t REGULAR_UNCHOKES = 3;
constexpr std::chrono::seconds RECENT_DATA{30};

// Takes the speed once, so that sorting compares fixed values. A regular unchoker is interested
// and sent data less than 30 seconds ago: 29 qualifies, 30 does not.
struct PeerEntry {
  explicit PeerEntry(Peer& from)
      : peer(&from), downloadSpeed(from.calculateDownloadSpeed()),
        regularUnchoker(from.peerInterested() &&
                        from.getLastDownloadUpdate().elapsed() < RECENT_DATA)
  {}

  Peer* peer;
  int downloadSpeed;
  bool regularUnchoker;
};

void plannedOptimisticUnchoke(const std::vector<PeerEntry>& entries)
{
  std::vector<Peer*> candidates;
  for (const auto& entry : entries) {
    entry.peer->optUnchoking(false);
    // amChoking() is the connection's present state, not the verdict just reset, so the draw is
    // among peers that are choked right now.
    if (entry.peer->amChoking() && entry.peer->peerInterested()) {
      candidates.push_back(entry.peer);
    }
  }
  if (candidates.empty()) {
    return;
  }
  std::ranges::shuffle(candidates, SimpleRandomizer::getInstance());
  Peer& lucky = *candidates.front();
  lucky.optUnchoking(true);
  KV_LOG_INFO("POU: %s:%u", lucky.getIPAddress().c_str(), lucky.getPort());
}

void regularUnchoke(std::vector<PeerEntry>& entries)
{
  // Regular unchokers come first, fastest leading, then the others in random order. With two
  // regular ones at speeds 50 and 80, the slots go to 80, 50 and a random other, which uses up its
  // slot even if it is not interested.
  const auto others = std::ranges::partition(entries, &PeerEntry::regularUnchoker);
  std::ranges::sort(entries.begin(), others.begin(), std::greater(), &PeerEntry::downloadSpeed);
  std::ranges::shuffle(others, SimpleRandomizer::getInstance());

  bool optimisticPromoted = false;
  for (const auto& entry : std::span(entries).first(std::min(REGULAR_UNCHOKES, entries.size()))) {
    Peer& peer = *entry.peer;
    if (peer.peerInterested()) {
      peer.chokingRequired(false);
      KV_LOG_INFO("RU: %s:%u, dlspd=%d", peer.getIPAddress().c_str(), peer.getPort(),
                  entry.downloadSpeed);
      optimisticPromoted |= peer.optUnchoking();
      peer.optUnchoking(false);
    }
  }
  if (optimisticPromoted) {
    const auto isInterested = [](const PeerEntry& entry) { return entry.peer->peerInterested(); };
    Peer& next = *std::ranges::find_if(entries, isInterested)->peer;
    next.optUnchoking(true);
    KV_LOG_INFO("OU: %s:%u", next.getIPAddress().c_str(), next.getPort());
  }
}

} // namespace

void BtLeecherStateChoke::executeChoke(const PeerSet& peers)
{
  KV_LOG_INFO("Leecher state, %d choke round started", round_);
  lastRound_ = global::wallclock();

  std::vector<PeerEntry> entries;
  for (const auto& peer : peers) {
    if (!peer->isActive()) {
      continue;
    }
    peer->chokingRequired(true);
    if (peer->snubbing()) {
      // Snubbed peers stay out of the entries, so the later steps could not clear this flag, which
      // would keep shouldBeChoking() false.
      peer->optUnchoking(false);
    } else {
      entries.emplace_back(*peer);
    }
  }
  if (round_ == 0) {
    plannedOptimisticUnchoke(entries);
  }
  regularUnchoke(entries);
  round_ = (round_ + 1) % ROUNDS;
}

} // namespace korvo
