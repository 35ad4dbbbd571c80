#pragma once

#include <cstdint>
#include <optional>

#include "storage/segment/StreamFilter.h"

namespace korvo {

/// Frames a body that is not chunked: it ends after a given number of bytes, and what follows is
/// left unconsumed; or, when no length was announced, it ends with the connection.
///
/// transform() throws DlRetryEx when the length is reached while the delegate still expects data.
class BodyLengthStreamFilter final : public StreamFilter {
public:
  static constexpr std::string_view NAME = "BodyLengthStreamFilter";

  explicit BodyLengthStreamFilter(std::optional<int64_t> length,
                                  std::unique_ptr<StreamFilter> delegate = nullptr)
      : StreamFilter(std::move(delegate)), remaining_(length)
  {}

  void init() override {}
  void release() override {}
  size_t transform(BinaryStream* out, Segment* segment, ByteView data) override;
  void onEndOfStream() override { remaining_ = remaining_.value_or(0); }
  [[nodiscard]] size_t getBytesProcessed() const override { return bytesProcessed_; }
  [[nodiscard]] bool finished() const override;
  [[nodiscard]] std::string_view getName() const override { return NAME; }

private:
  std::optional<int64_t> remaining_;
  size_t bytesProcessed_ = 0;
};

} // namespace korvo
