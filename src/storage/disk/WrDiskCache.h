#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "core/bytes.h"

namespace korvo {

class WrDiskCacheEntry;

/// The session's write cache: turns many small network reads into few large writes.
///
/// The data lives in the entries, one for each piece in flight, which enter and leave by
/// themselves. Whenever they hold more than the limit together, whole entries are written out: the
/// largest first, and the oldest among equals. An entry that outlives the cache keeps working
/// without limit.
class WrDiskCache {
public:
  explicit WrDiskCache(size_t limit) : limit_(limit) {}
  ~WrDiskCache();
  WrDiskCache(const WrDiskCache&) = delete;
  WrDiskCache& operator=(const WrDiskCache&) = delete;

  /// The bytes waiting to be written.
  [[nodiscard]] size_t getSize() const noexcept { return total_; }
  /// Frees the memory that is kept for future cells.
  void releaseSpareBuffers() noexcept;

private:
  friend class WrDiskCacheEntry;

  /// A small cell leaves room for the next few small reads; a large one holds one full read.
  static constexpr size_t SMALL_CELL = 4_KiB;
  static constexpr size_t LARGE_CELL = 16_KiB;

  using Buffer = std::unique_ptr<uint8_t[]>;

  struct Key {
    size_t size = 0;
    int64_t lastUpdate = 0;

    bool operator<(const Key& other) const noexcept
    {
      return size != other.size ? size > other.size : lastUpdate < other.lastUpdate;
    }
  };
  using Index = std::map<Key, WrDiskCacheEntry*>;

  void add(WrDiskCacheEntry& entry);
  void remove(WrDiskCacheEntry& entry) noexcept;
  /// The entry's size has changed.
  void update(WrDiskCacheEntry& entry);
  void refile(WrDiskCacheEntry& entry) noexcept;
  void ensureLimit();

  // Buffers are recycled: the allocator would hand their pages back to the system after every
  // piece, and fault them in again for the next.
  [[nodiscard]] Buffer takeBuffer(size_t capacity);
  void recycleBuffer(Buffer buffer, size_t capacity);

  Index entries_;
  std::vector<Buffer> spareSmall_;
  std::vector<Buffer> spareLarge_;
  size_t limit_;
  size_t total_ = 0;
  int64_t clock_ = 0;
};

} // namespace korvo
