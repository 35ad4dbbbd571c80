#pragma once

#include "storage/segment/StreamFilter.h"

namespace korvo {

/// Ends a filter chain: stores the bytes at the segment's write position, through the piece's
/// write-cache entry when it has one, and advances the segment. Takes no more than the segment
/// needs.
class SinkStreamFilter final : public StreamFilter {
public:
  static constexpr std::string_view NAME = "SinkStreamFilter";

  /// With `hashUpdate`, the bytes also feed the segment's running digest.
  explicit SinkStreamFilter(bool hashUpdate = false) : hashUpdate_(hashUpdate) {}

  void init() override {}
  void release() override {}
  size_t transform(BinaryStream* out, Segment* segment, ByteView data) override;
  [[nodiscard]] size_t getBytesProcessed() const override { return bytesProcessed_; }
  [[nodiscard]] bool finished() const override { return true; }
  [[nodiscard]] std::string_view getName() const override { return NAME; }
  bool installDelegate(std::unique_ptr<StreamFilter>) override { return false; }

private:
  bool hashUpdate_;
  size_t bytesProcessed_ = 0;
};

} // namespace korvo
