/*
 * Completes a magnet link once its metadata has been fetched. Criteria picks such downloads, and
 * getNextRequestGroups() wraps the raw metadata into a torrent, which it may save, and then
 * creates the follower groups unless only the metadata was wanted. Saving comes before that early
 * return, so both options work together.
 */
#include "bittorrent/follow/UTMetadataPostDownloadHandler.h"

#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/metainfo/magnet.h"
#include "core/Exception.h"
#include "core/io/File.h"
#include "core/io/paths.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/followers.h"
#include "engine/input/download_helper.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/model/DownloadContext.h"

namespace korvo {

namespace {

/// Matches the download of a magnet link's metadata.
class Criteria final : public RequestGroupCriteria {
public:
  [[nodiscard]] bool match(const RequestGroup& group) const override
  {
    // An ordinary torrent download has the BitTorrent attribute too; only the empty metadata tells
    // the magnet link apart. The attribute is tested first because the second test reads it.
    const DownloadContext& context = *group.getDownloadContext();
    return context.hasAttribute(CTX_ATTR_BT) &&
           bittorrent::getTorrentAttrs(context)->metadata.empty();
  }
};

void saveMetadata(std::string_view torrent, const TorrentAttribute& attrs, const Option& option)
{
  // The name is the info hash in hex, so the same torrent maps to the same path in a directory.
  const auto path = util::applyDir(option.get(PREF_DIR), util::toHex(attrs.infoHash) + ".torrent");
  if (util::saveAs(path, torrent)) {
    KV_LOG_NOTICE(_("Saved metadata as %s."), path.c_str());
    return;
  }
  std::string failure =
      fmt(_("Saving metadata as %s failed. Maybe file already exists."), path.c_str());
  KV_LOG_NOTICE("%s", failure.c_str());
  // A file that is already there under this name satisfies the request, so only its absence is an
  // error. When the torrent is to be downloaded as well, a failed save is merely logged.
  if (option.getAsBool(PREF_BT_METADATA_ONLY) && !File(path).isFile()) {
    throw DlAbortEx(std::move(failure), error_code::FILE_CREATE_ERROR);
  }
}

} // namespace

UTMetadataPostDownloadHandler::UTMetadataPostDownloadHandler()
{
  setCriteria(std::make_unique<Criteria>());
}

void UTMetadataPostDownloadHandler::getNextRequestGroups(
    std::vector<std::shared_ptr<RequestGroup>>& groups, RequestGroup& finished) const
{
  const Option& option = *finished.getOption();
  const TorrentAttribute& attrs = *bittorrent::getTorrentAttrs(*finished.getDownloadContext());
  // The link's attributes supply what the bare metadata lacks to be a torrent.
  const std::string torrent = bittorrent::metadata2Torrent(
      util::toString(FinishedContent(finished).getDiskAdaptor()), attrs);
  if (option.getAsBool(PREF_BT_SAVE_METADATA)) {
    saveMetadata(torrent, attrs, option);
  }
  if (option.getAsBool(PREF_BT_METADATA_ONLY)) {
    return;
  }
  // The tracker options were applied to the magnet link already.
  std::vector<std::shared_ptr<RequestGroup>> followers;
  createRequestGroupForBitTorrent(followers, option, {}, {}, torrent, /*adjustAnnounceUri=*/false);
  // The followers get the magnet download's own metadata info, not one derived from a file entry.
  appendFollowers(groups, finished, followers, finished.getMetadataInfo());
}

} // namespace korvo
