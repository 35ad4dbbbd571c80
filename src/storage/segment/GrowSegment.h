#pragma once

#include <utility>

#include "storage/segment/Segment.h"

namespace korvo {

/// The only segment of a download of unknown length. It is never complete; its piece always
/// describes exactly the bytes written so far.
class GrowSegment final : public Segment {
public:
  explicit GrowSegment(std::shared_ptr<Piece> piece) : piece_(std::move(piece)) {}

  [[nodiscard]] bool complete() const override { return false; }
  [[nodiscard]] size_t getIndex() const override { return 0; }
  [[nodiscard]] int64_t getPosition() const override { return 0; }
  [[nodiscard]] int64_t getLength() const override { return 0; }
  [[nodiscard]] int64_t getSegmentLength() const override { return 0; }
  [[nodiscard]] int64_t getWrittenLength() const override { return writtenLength_; }
  void updateWrittenLength(int64_t bytes) override;
  bool updateHash(int64_t, ByteView) override { return false; }
  [[nodiscard]] bool isHashCalculated() const override { return false; }
  [[nodiscard]] std::string getDigest() override { return {}; }
  void clear() override;
  [[nodiscard]] const std::shared_ptr<Piece>& getPiece() const override { return piece_; }

private:
  std::shared_ptr<Piece> piece_;
  int64_t writtenLength_ = 0;
};

} // namespace korvo
