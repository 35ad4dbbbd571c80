#pragma once

#include "bittorrent/peer/Peer.h"
#include "core/time/Timer.h"

namespace korvo {

/// Chooses whom to unchoke while we seed: three peers (four in every third round), preferring those
/// being served, those unchoked a moment ago and the fastest, and one more at random.
class BtSeederStateChoke {
public:
  /// Runs one round. It only sets the peers' flags; their connections send the messages.
  void executeChoke(const PeerSet& peers);

  /// The zero time point before the first round.
  [[nodiscard]] const Timer& getLastRound() const noexcept { return lastRound_; }

private:
  int round_ = 0;
  Timer lastRound_ = Timer::zero();
};

} // namespace korvo
