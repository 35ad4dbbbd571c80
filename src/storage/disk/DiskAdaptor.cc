/*
 * Flushes a cache entry by gathering its cells into runs without gaps and writing each run with
 * one call.
 */
#include "storage/disk/DiskAdaptor.h"

#include "core/log/log.h"
#include "storage/disk/WrDiskCacheEntry.h"

namespace korvo {

void DiskAdaptor::writeCache(const WrDiskCacheEntry& entry)
{
  const auto cells = entry.getCells();
  std::vector<ByteView> run;
  run.reserve(cells.size());
  for (size_t i = 0; i < cells.size(); ++i) {
    KV_LOG_DEBUG("Cache flush goff=%ld, len=%lu", cells[i].goff, cells[i].len);
    run.push_back(cells[i].bytes());
    // A gap or the last cell ends the run. With cells of 4 bytes at 0, 4 and 16, the first two are
    // written together at 0 and the third at 16.
    if (i + 1 == cells.size() || cells[i + 1].goff != cells[i].end()) {
      writeChunks(run, cells[i + 1 - run.size()].goff);
      run.clear();
    }
  }
}

} // namespace korvo
