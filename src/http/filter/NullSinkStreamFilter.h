/*
 * Swallows whatever reaches it: the input counts as consumed in full, nothing is stored, and the
 * filter is finished at any time, so it never holds up the filters before it.
 */
#pragma once

#include "storage/segment/StreamFilter.h"

namespace korvo {

/// Ends a filter chain whose bytes nobody wants.
class NullSinkStreamFilter final : public StreamFilter {
public:
  static constexpr std::string_view NAME = "NullSinkStreamFilter";

  void init() override {}
  void release() override {}
  size_t transform(BinaryStream* /*out*/, Segment* /*segment*/, ByteView data) override
  {
    return bytesProcessed_ = data.size();
  }
  [[nodiscard]] size_t getBytesProcessed() const override { return bytesProcessed_; }
  [[nodiscard]] bool finished() const override { return true; }
  [[nodiscard]] std::string_view getName() const override { return NAME; }
  // It stays the end of the chain; the filter passed in is destroyed.
  bool installDelegate(std::unique_ptr<StreamFilter> /*filter*/) override { return false; }

private:
  size_t bytesProcessed_ = 0;
};

} // namespace korvo
