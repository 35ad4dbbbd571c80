#include "bittorrent/follow/BtPostDownloadHandler.h"

#include "bittorrent/follow/BencodeDiskWriter.h"
#include "bittorrent/metainfo/metainfo.h"
#include "core/Exception.h"
#include "core/io/paths.h"
#include "core/log/log.h"
#include "core/value/ValueBase.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/followers.h"
#include "engine/input/download_helper.h"
#include "storage/disk/DirectDiskAdaptor.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

namespace {

std::unique_ptr<ValueBase> decodeTorrent(const RequestGroup& finished)
{
  DiskAdaptor& disk = *finished.getPieceStorage()->getDiskAdaptor();
  // A torrent file that is kept in memory was decoded as it arrived. Opening it would start over.
  if (const auto* direct = dynamic_cast<DirectDiskAdaptor*>(&disk)) {
    if (auto* decoder = dynamic_cast<BencodeDiskWriter*>(&direct->getDiskWriter())) {
      return decoder->finalize();
    }
  }
  const FinishedContent content(finished);
  bittorrent::checkMetainfoSize(disk.size());
  return bittorrent::parseMetainfo(util::toString(disk));
}

} // namespace

BtPostDownloadHandler::BtPostDownloadHandler()
{
  setCriteria(
      std::make_unique<ContentTypeRequestGroupCriteria>(getBtContentTypes(), getBtExtensions()));
}

void BtPostDownloadHandler::getNextRequestGroups(std::vector<std::shared_ptr<RequestGroup>>& groups,
                                                 RequestGroup& finished) const
{
  KV_LOG_INFO("Generating RequestGroups for Torrent file %s", finished.getFirstFilePath().c_str());
  const auto torrent = decodeTorrent(finished);
  if (!torrent) {
    throw DlAbortEx("Could not parse BitTorrent metainfo", error_code::BENCODE_PARSE_ERROR);
  }
  std::vector<std::shared_ptr<RequestGroup>> followers;
  createRequestGroupForBitTorrent(followers, *finished.getOption(), {}, {}, *torrent);
  appendFollowers(
      groups, finished, followers,
      createMetadataInfoFromFirstFileEntry(finished.getGroupId(), *finished.getDownloadContext()));
}

} // namespace korvo
