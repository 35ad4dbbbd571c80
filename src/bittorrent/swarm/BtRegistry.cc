/*
 * Keeps the running torrents by gid and finds them by info hash as well.
 */
#include "bittorrent/swarm/BtRegistry.h"

#include "bittorrent/metainfo/TorrentAttribute.h"

namespace korvo {

const BtObject* BtRegistry::get(kv_gid_t gid) const
{
  const auto found = torrents_.find(gid);
  return found == torrents_.end() ? nullptr : &found->second;
}

void BtRegistry::put(kv_gid_t gid, BtObject object)
{
  // Replaces an earlier record of the same gid. Commands that share its objects keep them alive.
  torrents_.insert_or_assign(gid, std::move(object));
}

bool BtRegistry::remove(kv_gid_t gid)
{
  return torrents_.erase(gid) != 0;
}

const BtObject* BtRegistry::findByInfoHash(std::string_view infoHash) const
{
  // There is no index by hash, so this walks the map. If two torrents had the same hash, the lower
  // gid would be found.
  for (const auto& [gid, torrent] : torrents_) {
    if (bittorrent::getInfoHash(*torrent.downloadContext) == infoHash) {
      return &torrent;
    }
  }
  return nullptr;
}

std::shared_ptr<DownloadContext> BtRegistry::getDownloadContext(std::string_view infoHash) const
{
  const BtObject* torrent = findByInfoHash(infoHash);
  return torrent != nullptr ? torrent->downloadContext : nullptr;
}

} // namespace korvo
