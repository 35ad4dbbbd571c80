#pragma once

#include <memory>
#include <vector>

namespace korvo {

class BtMessage;
class Piece;

/// Holds the pieces that one connection has checked out, and makes requests for their blocks.
class BtRequestFactory {
public:
  virtual ~BtRequestFactory() = default;

  virtual void addTargetPiece(std::shared_ptr<Piece> piece) = 0;
  [[nodiscard]] virtual size_t countTargetPiece() const = 0;
  [[nodiscard]] virtual std::vector<size_t> getTargetPieceIndexes() const = 0;
  [[nodiscard]] virtual size_t countMissingBlock() const = 0;

  // These give pieces back to the storage.
  virtual void removeTargetPiece(const std::shared_ptr<Piece>& piece) = 0;
  virtual void removeAllTargetPiece() = 0;
  /// The peer has choked us: only allowed-fast pieces are kept.
  virtual void doChokedAction() = 0;

  /// Forgets the pieces that this or another connection has completed.
  virtual void removeCompletedPiece() = 0;

  /// At most `max` requests. Normally each reserves its block; in the end game any missing block
  /// that this connection has not asked for will do.
  [[nodiscard]] virtual std::vector<std::unique_ptr<BtMessage>>
  createRequestMessages(size_t max, bool endGame) = 0;
};

} // namespace korvo
