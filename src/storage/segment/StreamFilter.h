#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

#include "core/bytes.h"

namespace korvo {

class BinaryStream;
class Segment;

/// One link of the chain that a received body passes through. Each link owns the next.
///
///   socket -> chunked decoder -> gzip decoder -> sink
class StreamFilter {
public:
  explicit StreamFilter(std::unique_ptr<StreamFilter> delegate = nullptr)
      : delegate_(std::move(delegate))
  {}
  virtual ~StreamFilter() = default;
  StreamFilter(const StreamFilter&) = delete;
  StreamFilter& operator=(const StreamFilter&) = delete;

  /// Call it once before the first transform().
  virtual void init() = 0;
  /// Frees what init() took.
  virtual void release() = 0;

  /// Consumes input, and returns how many bytes reached the end of the chain. `out` and `segment`
  /// are only passed on; they may be null when the chain ends in a sink that discards.
  virtual size_t transform(BinaryStream* out, Segment* segment, ByteView data) = 0;
  /// Tells the head of the chain that the connection has ended and no more input will come.
  virtual void onEndOfStream() {}
  /// How much of its input the last transform() consumed.
  [[nodiscard]] virtual size_t getBytesProcessed() const = 0;
  /// Whether this filter and all after it have seen the end of their data.
  [[nodiscard]] virtual bool finished() const = 0;
  [[nodiscard]] virtual std::string_view getName() const = 0;

  /// Appends `filter` to the chain. False, and the filter is dropped, when the chain ends in a
  /// sink.
  virtual bool installDelegate(std::unique_ptr<StreamFilter> filter)
  {
    if (delegate_) {
      return delegate_->installDelegate(std::move(filter));
    }
    delegate_ = std::move(filter);
    return true;
  }

  /// The next filter, or null.
  [[nodiscard]] StreamFilter* getDelegate() const noexcept { return delegate_.get(); }

private:
  std::unique_ptr<StreamFilter> delegate_;
};

} // namespace korvo
