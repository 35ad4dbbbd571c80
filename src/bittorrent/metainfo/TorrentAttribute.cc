/*
 * Reads a torrent's attribute back out of its download context, with shortcuts for the info hash
 * and the name of the file layout.
 */
#include "bittorrent/metainfo/TorrentAttribute.h"

#include "core/text/coding.h"
#include "storage/model/DownloadContext.h"

namespace korvo::bittorrent {

TorrentAttribute* getTorrentAttrs(const DownloadContext& context)
{
  // The cast is unchecked, so the CTX_ATTR_BT slot must hold nothing but a TorrentAttribute. The
  // context keeps the ownership.
  return static_cast<TorrentAttribute*>(context.getAttribute(CTX_ATTR_BT).get());
}

const std::string& getInfoHash(const DownloadContext& context)
{
  return getTorrentAttrs(context)->infoHash;
}

std::string getInfoHashString(const DownloadContext& context)
{
  return util::toHex(getInfoHash(context));
}

const char* getModeString(BtFileMode mode) noexcept
{
  switch (mode) {
  case BT_FILE_MODE_SINGLE:
    return SINGLE;
  case BT_FILE_MODE_MULTI:
    return MULTI;
  default:
    return "";
  }
}

} // namespace korvo::bittorrent
