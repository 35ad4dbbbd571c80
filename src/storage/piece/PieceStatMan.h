#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "core/bytes.h"

namespace korvo {

/// How many peers have each piece. Counts stay within 0 and the largest int; an index out of range
/// and a bitfield of another length are ignored.
///
/// So that finding the rarest piece need not visit them all, the pieces that are still wanted are
/// also filed in levels: one bitfield for each small count, its bits in the tie-breaking order.
class PieceStatMan {
public:
  /// Equally rare pieces are preferred in a fixed order: a random one, or that of their indexes.
  PieceStatMan(size_t numPieces, bool randomShuffle);

  void addPieceStats(size_t index);
  void addPieceStats(ByteView bitfield);
  void subtractPieceStats(ByteView bitfield);
  void updatePieceStats(ByteView newBitfield, ByteView oldBitfield);

  /// At first all pieces are wanted.
  void setWanted(size_t index, bool wanted);
  void setWanted(ByteView bitfield);

  /// The candidate with the lowest count. Every candidate must be wanted.
  [[nodiscard]] std::optional<size_t> findRarest(ByteView candidates) const;

  [[nodiscard]] const std::vector<uint32_t>& getOrder() const noexcept { return order_; }
  [[nodiscard]] const std::vector<int>& getCounts() const noexcept { return counts_; }

private:
  struct Level {
    std::vector<uint8_t> ranks;
    size_t size = 0;
    size_t lowestRank = 0; ///< Meaningless while the level is empty.
  };

  template <typename Bits>
  void addToAll(const Bits& pieces, int delta);
  void addTo(size_t index, int delta);
  void toggleInLevel(size_t index);
  [[nodiscard]] bool fits(ByteView bitfield) const noexcept;
  [[nodiscard]] std::optional<size_t> findInLevels(ByteView candidates) const;

  std::vector<uint32_t> order_; ///< From rank to piece.
  std::vector<uint32_t> ranks_; ///< From piece to rank.
  std::vector<int> counts_;
  std::vector<bool> wanted_;
  std::vector<Level> levels_;
};

} // namespace korvo
