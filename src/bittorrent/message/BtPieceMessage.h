#pragma once

#include <memory>
#include <string>

#include "bittorrent/message/AbstractBtMessage.h"

namespace korvo {

/// | id | index (4) | begin (4) | block |
///
/// A received block is stored straight from the connection's buffer, so the message must be acted
/// on before the next receive. A block to send is read from the disk only when its turn comes.
///
/// A block that cannot be written throws DownloadFailureException; one that completes a piece with
/// the wrong hash bans the peer and throws DlAbortEx.
class BtPieceMessage final : public AbstractBtMessage {
public:
  static constexpr uint8_t ID = 7;
  static constexpr const char* NAME = "piece";

  BtPieceMessage(PeerLink& link, BlockRange range, ByteView receivedBlock = {}) noexcept
      : AbstractBtMessage(link, ID, NAME), range_(range), block_(receivedBlock)
  {}
  [[nodiscard]] static std::unique_ptr<BtPieceMessage> create(PeerLink& link, ByteView frame);

  [[nodiscard]] const BlockRange& getRange() const noexcept { return range_; }
  [[nodiscard]] std::string toString() const override { return range_.toString(NAME); }

  void doReceivedAction() override;

  [[nodiscard]] bool isUploading() const override { return true; }
  [[nodiscard]] bool isAnswer() const override { return true; }
  void send() override;
  void onChokingEvent(const BtChokingEvent& event) override;
  void onCancelSendingPieceEvent(const BtCancelSendingPieceEvent& event) override;

private:
  /// Of the block, in the download.
  [[nodiscard]] int64_t getOffset() const noexcept;
  void storeBlock(Piece& piece, size_t blockIndex) const;
  void finishPiece(const std::shared_ptr<Piece>& piece) const;
  [[nodiscard]] bool checkPieceHash(Piece& piece) const;
  void onNewPiece(const std::shared_ptr<Piece>& piece) const;
  void onWrongPiece(const std::shared_ptr<Piece>& piece) const;

  [[nodiscard]] std::string createMessageHeader() const;
  void withdraw();

  BlockRange range_;
  ByteView block_;
};

} // namespace korvo
