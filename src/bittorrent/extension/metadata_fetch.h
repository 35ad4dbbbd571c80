#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/time/Timer.h"

// Fetching a magnet link's metadata (BEP 9). It is downloaded into memory like a file whose pieces
// are the metadata pieces, and whose length is whatever the first peer claims.

namespace korvo {

class BtMessage;
class PieceStorage;
class RequestGroup;
struct PeerLink;

/// Gives the group a new, empty storage for metadata of this size; 0 makes the size unknown again.
void setMetadataSize(RequestGroup& group, int64_t size);

/// The metadata pieces that one connection has asked for.
class UTMetadataRequestTracker {
public:
  void add(size_t index) { entries_.push_back({index, global::wallclock()}); }
  [[nodiscard]] bool tracks(size_t index) const;
  void remove(size_t index);
  /// One request is open at a time.
  [[nodiscard]] bool avail() const noexcept { return entries_.empty(); }
  [[nodiscard]] size_t count() const noexcept { return entries_.size(); }
  [[nodiscard]] std::vector<size_t> getAllTrackedIndex() const;
  /// Returns the indexes of the removed requests.
  std::vector<size_t> removeTimeoutEntry();

private:
  struct RequestEntry {
    size_t index;
    Timer dispatchedTime;
  };

  std::vector<RequestEntry> entries_;
};

class UTMetadataRequestFactory {
public:
  explicit UTMetadataRequestFactory(PeerLink& link) noexcept : link_(link) {}

  /// Checks out up to `count` missing pieces, tracks them, and returns the requests for them.
  [[nodiscard]] std::vector<std::unique_ptr<BtMessage>> create(size_t count, PieceStorage& storage);

private:
  PeerLink& link_;
};

} // namespace korvo
