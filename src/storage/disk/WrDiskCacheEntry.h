#pragma once

#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "core/bytes.h"
#include "core/error_code.h"
#include "storage/disk/WrDiskCache.h"

namespace korvo {

class DiskAdaptor;

/// The data of one piece that waits to be written. It counts towards its cache for as long as both
/// live, and the cache may write it out whenever any entry grows.
class WrDiskCacheEntry {
public:
  /// One stretch of the download.
  struct DataCell {
    [[nodiscard]] ByteView bytes() const noexcept { return {data.get(), len}; }
    [[nodiscard]] int64_t end() const noexcept { return goff + static_cast<int64_t>(len); }

    /// The offset in the download.
    int64_t goff = 0;
    WrDiskCache::Buffer data;
    size_t len = 0;
    size_t capacity = 0;
  };

  WrDiskCacheEntry(WrDiskCache& cache, std::shared_ptr<DiskAdaptor> diskAdaptor);
  /// Drops what is not written yet.
  ~WrDiskCacheEntry();
  WrDiskCacheEntry(const WrDiskCacheEntry&) = delete;
  WrDiskCacheEntry& operator=(const WrDiskCacheEntry&) = delete;

  /// Copies data that belongs at `goff` in the download.
  void cacheData(int64_t goff, ByteView data);
  /// Writes the cells and forgets them. A failure is logged and kept for getError().
  void writeToDisk();
  /// Forgets the cells without writing them.
  void clear();

  /// In bytes.
  [[nodiscard]] size_t getSize() const noexcept { return size_; }
  /// In ascending order; no two overlap.
  [[nodiscard]] std::span<const DataCell> getCells() const noexcept { return cells_; }
  /// The code of a write that lost data. It stays for the entry's life.
  [[nodiscard]] std::optional<error_code::Value> getError() const noexcept { return error_; }

private:
  friend class WrDiskCache;

  void writeCells();
  void deleteDataCells();
  void reportSize();

  /// Null once the cache is gone.
  WrDiskCache* cache_;
  /// Where the cache has filed this entry.
  WrDiskCache::Index::iterator position_;
  std::shared_ptr<DiskAdaptor> diskAdaptor_;
  std::vector<DataCell> cells_;
  size_t size_ = 0;
  std::optional<error_code::Value> error_;
};

} // namespace korvo
