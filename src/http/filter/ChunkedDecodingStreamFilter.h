#pragma once

#include <cstdint>

#include "storage/segment/StreamFilter.h"

namespace korvo {

/// Undoes the chunked transfer coding (RFC 9112, 7.1) without copying. Extensions and trailers are
/// skipped, and what follows the last chunk is left unconsumed.
///
/// transform() throws DlAbortEx on malformed framing, and DlRetryEx when the chunks end while the
/// delegate still expects data.
class ChunkedDecodingStreamFilter final : public StreamFilter {
public:
  static constexpr std::string_view NAME = "ChunkedDecodingStreamFilter";

  using StreamFilter::StreamFilter;

  void init() override {}
  void release() override {}
  size_t transform(BinaryStream* out, Segment* segment, ByteView data) override;
  [[nodiscard]] size_t getBytesProcessed() const override { return bytesProcessed_; }
  [[nodiscard]] bool finished() const override;
  [[nodiscard]] std::string_view getName() const override { return NAME; }

private:
  enum class State {
    SIZE_START,
    SIZE,
    EXTENSION,
    SIZE_LF,
    DATA,
    DATA_CR,
    DATA_LF,
    TRAILER_START,
    TRAILER,
    TRAILER_LF,
    FINAL_LF,
    COMPLETE,
  };

  /// The state that follows a byte of the framing.
  State next(char byte);
  void addSizeDigit(char digit);

  State state_ = State::SIZE_START;
  /// The chunk's size while that is being read, then what is left of its data.
  uint64_t remaining_ = 0;
  size_t bytesProcessed_ = 0;
};

} // namespace korvo
