#pragma once

#include "bittorrent/peer/Peer.h"
#include "core/time/Timer.h"

namespace korvo {

/// Chooses whom to unchoke while we still download: the three peers that send to us fastest, and
/// every third round one more at random.
class BtLeecherStateChoke {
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
