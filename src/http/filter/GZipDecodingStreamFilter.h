#pragma once

#include <memory>

#include "storage/segment/StreamFilter.h"

struct z_stream_s;

namespace korvo {

/// Inflates a gzip (RFC 1952) or zlib (RFC 1950) stream, and any gzip members that follow it.
/// Other bytes behind the stream are consumed and ignored.
///
/// finished() holds between members too, so a framing filter in front must say where the body ends.
/// init() and transform() throw DlAbortEx.
class GZipDecodingStreamFilter final : public StreamFilter {
public:
  static constexpr std::string_view NAME = "GZipDecodingStreamFilter";

  using StreamFilter::StreamFilter;

  void init() override;
  void release() override { stream_.reset(); }
  size_t transform(BinaryStream* out, Segment* segment, ByteView data) override;
  [[nodiscard]] size_t getBytesProcessed() const override { return bytesProcessed_; }
  [[nodiscard]] bool finished() const override;
  [[nodiscard]] std::string_view getName() const override { return NAME; }

private:
  enum class State { IN_MEMBER, AFTER_MEMBER, AFTER_FIRST_MAGIC_BYTE, TRAILING_BYTES };

  struct StreamDeleter {
    void operator()(z_stream_s* stream) const noexcept;
  };

  /// Consumes `input` up to the end of the member, and returns what the delegate wrote.
  size_t inflateMember(BinaryStream* out, Segment* segment, ByteView& input);

  std::unique_ptr<z_stream_s, StreamDeleter> stream_;
  State state_ = State::IN_MEMBER;
  size_t bytesProcessed_ = 0;
};

} // namespace korvo
