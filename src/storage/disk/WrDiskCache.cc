/*
 * Keeps the entries in a map whose front is the next one to write out, and holds their sizes to a
 * common limit. A changed entry is filed again under its new size and a fresh clock value, then
 * front entries are flushed until the total fits. The clock makes each key unique, so entries of
 * equal size do not collide.
 */
#include "storage/disk/WrDiskCache.h"

#include "core/log/log.h"
#include "storage/disk/WrDiskCacheEntry.h"

namespace korvo {

WrDiskCache::~WrDiskCache()
{
  if (total_ != 0) {
    KV_LOG_WARN("Write disk cache is not empty size=%lu", total_);
  }
  for (const auto& [key, entry] : entries_) {
    // An entry that lives on must not call back into the destroyed cache.
    entry->cache_ = nullptr;
  }
}

void WrDiskCache::add(WrDiskCacheEntry& entry)
{
  entry.position_ = entries_.emplace(Key{0, ++clock_}, &entry).first;
}

void WrDiskCache::remove(WrDiskCacheEntry& entry) noexcept
{
  const Key key = entry.position_->first;
  KV_LOG_DEBUG("Removed cache entry size=%lu, clock=%ld", key.size, key.lastUpdate);
  total_ -= key.size;
  entries_.erase(entry.position_);
}

void WrDiskCache::update(WrDiskCacheEntry& entry)
{
  const Key& key = entry.position_->first;
  KV_LOG_DEBUG("Update cache entry size=%lu, delta=%ld, clock=%ld", entry.getSize(),
               static_cast<int64_t>(entry.getSize() - key.size), key.lastUpdate);
  refile(entry);
  ensureLimit();
}

void WrDiskCache::refile(WrDiskCacheEntry& entry) noexcept
{
  // A map key cannot change in place; moving the node out and back in needs no allocation, which
  // suits noexcept.
  auto node = entries_.extract(entry.position_);
  total_ = total_ - node.key().size + entry.getSize();
  node.key() = {entry.getSize(), ++clock_};
  entry.position_ = entries_.insert(std::move(node)).position;
}

void WrDiskCache::ensureLimit()
{
  while (total_ > limit_) {
    const auto [key, entry] = *entries_.begin();
    KV_LOG_DEBUG("Force flush cache entry size=%lu, clock=%ld", key.size, key.lastUpdate);
    // Empties the entry even when the write fails, so each round lowers the total and the loop
    // ends. With a limit of 100 and entries of 60 and 50, only the 60 are written. writeToDisk()
    // would call back into ensureLimit().
    entry->writeCells();
    refile(*entry);
  }
}

WrDiskCache::Buffer WrDiskCache::takeBuffer(size_t capacity)
{
  auto& spare = capacity == SMALL_CELL ? spareSmall_ : spareLarge_;
  if (spare.empty()) {
    return std::make_unique_for_overwrite<uint8_t[]>(capacity);
  }
  Buffer buffer = std::move(spare.back());
  spare.pop_back();
  return buffer;
}

void WrDiskCache::recycleBuffer(Buffer buffer, size_t capacity)
{
  (capacity == SMALL_CELL ? spareSmall_ : spareLarge_).push_back(std::move(buffer));
}

void WrDiskCache::releaseSpareBuffers() noexcept
{
  spareSmall_.clear();
  spareLarge_.clear();
}

} // namespace korvo
