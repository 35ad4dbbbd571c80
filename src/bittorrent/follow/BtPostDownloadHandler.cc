/*
 * Turns a finished torrent download into the groups that download its content. The constructor
 * sets which content types and extensions are matched; getNextRequestGroups() then reads the file
 * back, decodes it and passes the new groups to appendFollowers().
 */
#include "bittorrent/follow/BtPostDownloadHandler.h"

#include "bittorrent/metainfo/metainfo.h"
#include "core/Exception.h"
#include "core/io/paths.h"
#include "core/log/log.h"
#include "core/value/ValueBase.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/followers.h"
#include "engine/input/download_helper.h"
#include "storage/disk/DiskAdaptor.h"

namespace korvo {

namespace {

std::unique_ptr<ValueBase> decodeTorrent(const RequestGroup& finished)
{
  const FinishedContent content(finished);
  DiskAdaptor& disk = content.getDiskAdaptor();
  // The limit is applied before the whole content is copied into a string.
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
  // A null result has to stop here, since the tree is dereferenced below.
  if (!torrent) {
    throw DlAbortEx("Could not parse BitTorrent metainfo", error_code::BENCODE_PARSE_ERROR);
  }
  // Collected apart from `groups`, so that appendFollowers() can tell the new groups from those
  // already there.
  std::vector<std::shared_ptr<RequestGroup>> followers;
  createRequestGroupForBitTorrent(followers, *finished.getOption(), {}, {}, *torrent);
  appendFollowers(
      groups, finished, followers,
      createMetadataInfoFromFirstFileEntry(finished.getGroupId(), *finished.getDownloadContext()));
}

} // namespace korvo
