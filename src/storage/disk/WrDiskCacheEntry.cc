/*
 * Collects data in cells that are sorted by offset and do not overlap, until they are written
 * through the disk adaptor. New data first fills the free room of the cell it continues, then goes
 * into new cells. After a change the size is reported to the cache, which may respond by flushing
 * this entry or another.
 */
#include "storage/disk/WrDiskCacheEntry.h"

#include <algorithm>

#include "core/Exception.h"
#include "core/log/log.h"
#include "storage/disk/DiskAdaptor.h"

namespace korvo {

namespace {

/// Moves as much of `data` into the cell as it has room for.
void append(WrDiskCacheEntry::DataCell& cell, ByteView& data) noexcept
{
  const size_t count = std::min(data.size(), cell.capacity - cell.len);
  std::copy_n(data.data(), count, cell.data.get() + cell.len);
  cell.len += count;
  data = data.subspan(count);
}

} // namespace

WrDiskCacheEntry::WrDiskCacheEntry(WrDiskCache& cache, std::shared_ptr<DiskAdaptor> diskAdaptor)
    : cache_(&cache), diskAdaptor_(std::move(diskAdaptor))
{
  cache_->add(*this);
}

WrDiskCacheEntry::~WrDiskCacheEntry()
{
  if (cache_ != nullptr) {
    cache_->remove(*this);
  }
  if (!cells_.empty()) {
    KV_LOG_WARN("WrDiskCacheEntry is not empty size=%lu", size_);
  }
}

void WrDiskCacheEntry::cacheData(int64_t goff, ByteView data)
{
  const int64_t end = goff + std::ssize(data);
  auto next = std::ranges::upper_bound(cells_, goff, {}, &DataCell::end);
  if (next != cells_.end() && next->goff < end) {
    // Bytes that come a second time must reach the disk after the first.
    writeCells();
    // The flush emptied cells_, so the old iterator no longer counts.
    next = cells_.end();
  }

  // Added only after the possible flush above, which sets size_ to 0.
  size_ += data.size();
  if (next != cells_.begin() && std::prev(next)->end() == goff) {
    append(*std::prev(next), data);
  }
  while (!data.empty()) {
    // Chosen by what is left: 20000 bytes at offset 0 fill a large cell with 16384, and the other
    // 3616 go into a small one at 20000 - 3616 = 16384.
    const size_t capacity =
        data.size() <= WrDiskCache::SMALL_CELL ? WrDiskCache::SMALL_CELL : WrDiskCache::LARGE_CELL;
    auto buffer =
        cache_ ? cache_->takeBuffer(capacity) : std::make_unique_for_overwrite<uint8_t[]>(capacity);
    const auto cell = cells_.insert(next, {end - std::ssize(data), std::move(buffer), 0, capacity});
    append(*cell, data);
    KV_LOG_DEBUG("WrDiskCacheEntry cache goff=%ld, len=%lu", cell->goff, cell->len);
    next = std::next(cell);
  }
  reportSize();
}

void WrDiskCacheEntry::writeToDisk()
{
  writeCells();
  reportSize();
}

void WrDiskCacheEntry::clear()
{
  deleteDataCells();
  reportSize();
}

void WrDiskCacheEntry::writeCells()
{
  try {
    diskAdaptor_->writeCache(*this);
  } catch (const RecoverableException& e) {
    KV_LOG_ERROR_EX(e, "Error when trying to flush write cache");
    error_ = e.getErrorCode();
  }
  // The cells are dropped even after a failed write, of which error_ keeps the code. The cache is
  // not told here, so each caller has to report or refile the new size.
  deleteDataCells();
}

void WrDiskCacheEntry::deleteDataCells()
{
  if (cache_ != nullptr) {
    for (DataCell& cell : cells_) {
      cache_->recycleBuffer(std::move(cell.data), cell.capacity);
    }
  }
  cells_.clear();
  size_ = 0;
}

void WrDiskCacheEntry::reportSize()
{
  if (cache_ != nullptr) {
    cache_->update(*this);
  }
}

} // namespace korvo
