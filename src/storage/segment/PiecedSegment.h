#pragma once

#include "storage/piece/Piece.h"
#include "storage/segment/Segment.h"

namespace korvo {

/// A segment of a download of known length. It completes the piece's blocks as their last bytes are
/// written.
class PiecedSegment final : public Segment {
public:
  /// Starts at the piece's first missing block, which must exist.
  PiecedSegment(int32_t pieceLength, std::shared_ptr<Piece> piece);

  [[nodiscard]] bool complete() const override { return piece_->pieceComplete(); }
  [[nodiscard]] size_t getIndex() const override { return piece_->getIndex(); }
  [[nodiscard]] int64_t getPosition() const override
  {
    return pieceLength_ * static_cast<int64_t>(piece_->getIndex());
  }
  [[nodiscard]] int64_t getLength() const override { return piece_->getLength(); }
  [[nodiscard]] int64_t getSegmentLength() const override { return pieceLength_; }
  [[nodiscard]] int64_t getWrittenLength() const override { return writtenLength_; }
  void updateWrittenLength(int64_t bytes) override;
  bool updateHash(int64_t begin, ByteView data) override { return piece_->updateHash(begin, data); }
  [[nodiscard]] bool isHashCalculated() const override { return piece_->isHashCalculated(); }
  [[nodiscard]] std::string getDigest() override { return piece_->getDigest(); }
  void clear() override;
  [[nodiscard]] const std::shared_ptr<Piece>& getPiece() const override { return piece_; }

private:
  std::shared_ptr<Piece> piece_;
  int64_t pieceLength_;
  int64_t writtenLength_ = 0;
};

} // namespace korvo
