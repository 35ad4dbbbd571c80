/*
 * Declares the request factory of one connection, which shares ownership of its target pieces and
 * reaches the dispatcher, storage and peer through the link.
 */
#pragma once

#include "bittorrent/link/BtRequestFactory.h"

namespace korvo {

struct PeerLink;

class DefaultBtRequestFactory final : public BtRequestFactory {
public:
  explicit DefaultBtRequestFactory(PeerLink& link) noexcept : link_(link) {}

  void addTargetPiece(std::shared_ptr<Piece> piece) override;
  [[nodiscard]] size_t countTargetPiece() const override { return pieces_.size(); }
  [[nodiscard]] std::vector<size_t> getTargetPieceIndexes() const override;
  [[nodiscard]] size_t countMissingBlock() const override;
  void removeTargetPiece(const std::shared_ptr<Piece>& piece) override;
  void removeAllTargetPiece() override;
  void doChokedAction() override;
  void removeCompletedPiece() override;
  // Returns at most `max` requests, and none without targets; queueing them is up to the caller.
  std::vector<std::unique_ptr<BtMessage>> createRequestMessages(size_t max, bool endGame) override;

private:
  void giveBack(const std::shared_ptr<Piece>& piece) const;
  [[nodiscard]] std::vector<size_t> chooseEndGameBlocks(const Piece& piece, size_t max) const;

  PeerLink& link_;
  // In the order added, which is also the order in which requests are made.
  std::vector<std::shared_ptr<Piece>> pieces_;
};

} // namespace korvo
