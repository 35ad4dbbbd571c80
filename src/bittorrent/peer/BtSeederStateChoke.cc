/*
 * Deals out upload slots while seeding. executeChoke() marks the active peers as to be choked and
 * hands the interested ones to unchoke(), which sorts them by rank and lifts the mark from the
 * leaders. Rounds 0 and 1 unchoke up to three and draw an optimistic peer from the rest; round 2
 * unchokes up to four and draws none.
 */
#include "bittorrent/peer/BtSeederStateChoke.h"

#include <algorithm>
#include <span>
#include <tuple>
#include <vector>

#include "core/crypto/random.h"
#include "core/log/log.h"

namespace korvo {

namespace {

constexpr int LAST_ROUND = 2;
constexpr size_t REGULAR_UNCHOKES = 3;
constexpr std::chrono::seconds RECENT_UNCHOKE{20};

struct PeerEntry {
  explicit PeerEntry(Peer& from)
      : peer(&from), beingServed(from.countOutstandingUpload() > 0),
        uploadSpeed(from.calculateUploadSpeed())
  {
    // An unchoke 20 or more seconds old leaves the zero time point, so such peers tie here and
    // their upload speed decides.
    if (from.getLastAmUnchoking().elapsed() < RECENT_UNCHOKE) {
      recentUnchoke = from.getLastAmUnchoking();
    }
  }

  /// The greater, the sooner the peer is unchoked.
  [[nodiscard]] auto rank() const noexcept
  {
    // Compared left to right: a peer being served beats one unchoked 5 seconds ago, which beats
    // one unchoked 15 seconds ago, whatever their speeds.
    return std::tuple(beingServed, recentUnchoke, uploadSpeed);
  }

  Peer* peer;
  bool beingServed;
  Timer recentUnchoke = Timer::zero();
  int uploadSpeed;
};

void unchoke(std::vector<PeerEntry>& entries, bool withOptimistic)
{
  std::ranges::sort(entries, std::greater(), &PeerEntry::rank);
  const size_t regular = std::min(REGULAR_UNCHOKES + (withOptimistic ? 0 : 1), entries.size());
  for (const auto& entry : std::span(entries).first(regular)) {
    entry.peer->chokingRequired(false);
    KV_LOG_INFO("RU: %s:%u, ulspd=%d", entry.peer->getIPAddress().c_str(), entry.peer->getPort(),
                entry.uploadSpeed);
  }
  if (!withOptimistic) {
    return;
  }
  for (const auto& entry : entries) {
    entry.peer->optUnchoking(false);
  }
  if (const auto rest = std::span(entries).subspan(regular); !rest.empty()) {
    std::ranges::shuffle(rest, SimpleRandomizer::getInstance());
    Peer& lucky = *rest.front().peer;
    lucky.optUnchoking(true);
    KV_LOG_INFO("POU: %s:%u", lucky.getIPAddress().c_str(), lucky.getPort());
  }
}

} // namespace

void BtSeederStateChoke::executeChoke(const PeerSet& peers)
{
  KV_LOG_INFO("Seeder state, %d choke round started", round_);
  lastRound_ = global::wallclock();

  std::vector<PeerEntry> entries;
  for (const auto& peer : peers) {
    if (peer->isActive()) {
      peer->chokingRequired(true);
      if (peer->peerInterested()) {
        entries.emplace_back(*peer);
      } else {
        // This peer is not passed to unchoke(), so the loop there could not clear its flag.
        peer->optUnchoking(false);
      }
    }
  }
  unchoke(entries, round_ != LAST_ROUND);
  round_ = round_ == LAST_ROUND ? 0 : round_ + 1;
}

} // namespace korvo
