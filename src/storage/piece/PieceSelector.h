#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "core/bytes.h"

namespace korvo {

class PieceStatMan;

/// Chooses which of a peer's pieces to fetch next.
class PieceSelector {
public:
  virtual ~PieceSelector() = default;

  /// `candidates` has a bit for each of the download's `numPieces` pieces.
  [[nodiscard]] virtual std::optional<size_t> select(ByteView candidates,
                                                     size_t numPieces) const = 0;
};

/// The piece that the fewest peers have.
class RarestPieceSelector final : public PieceSelector {
public:
  explicit RarestPieceSelector(std::shared_ptr<PieceStatMan> pieceStatMan);

  [[nodiscard]] std::optional<size_t> select(ByteView candidates, size_t numPieces) const override;

private:
  std::shared_ptr<PieceStatMan> pieceStatMan_;
};

/// The last piece of the first longest run of candidates. Peers thus work backwards, and leave long
/// runs to the web seeds.
class LongestSequencePieceSelector final : public PieceSelector {
public:
  [[nodiscard]] std::optional<size_t> select(ByteView candidates, size_t numPieces) const override;
};

/// The first candidate of a fixed list, else another selector's choice.
class PriorityPieceSelector final : public PieceSelector {
public:
  explicit PriorityPieceSelector(std::unique_ptr<PieceSelector> selector);

  void setPriorityPieces(std::vector<size_t> indexes) { priorityPieces_ = std::move(indexes); }

  [[nodiscard]] std::optional<size_t> select(ByteView candidates, size_t numPieces) const override;

private:
  std::vector<size_t> priorityPieces_;
  std::unique_ptr<PieceSelector> selector_;
};

} // namespace korvo
