/*
 * Replaces the context of a waiting download with one made from a torrent that another group has
 * fetched. resolve() answers false while the dependee still has commands. After that it decides
 * once: loadTorrent() builds a new context, mapFiles() carries the wanted paths, URIs and
 * connection settings into it, and only then is it installed. A recoverable failure on the way
 * therefore leaves the dependant with its old context, and it goes on without BitTorrent.
 */
#include "bittorrent/follow/BtDependency.h"

#include <algorithm>
#include <utility>

#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/metainfo/magnet.h"
#include "bittorrent/metainfo/metainfo.h"
#include "core/Exception.h"
#include "core/crypto/random.h"
#include "core/io/File.h"
#include "core/io/paths.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/followers.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/model/DownloadContext.h"
#include "storage/model/FileEntry.h"

namespace korvo {

namespace {

std::shared_ptr<DownloadContext> loadTorrent(const RequestGroup& fetched, const Option& option)
{
  const FinishedContent content(fetched);
  // Checked before the content is read into a string, so that an oversized file is never loaded
  // into memory.
  bittorrent::checkMetainfoSize(content.getDiskAdaptor().size());
  const std::string data = util::toString(content.getDiskAdaptor());

  auto context = std::make_shared<DownloadContext>();
  // A source that has the BitTorrent attribute was itself a magnet link, so its content is bare
  // metadata that must first be wrapped into a torrent. Otherwise the content is a torrent file
  // already.
  if (const auto& source = *fetched.getDownloadContext(); source.hasAttribute(CTX_ATTR_BT)) {
    // The tracker options were applied to the magnet link already.
    const auto torrent = bittorrent::metadata2Torrent(data, *bittorrent::getTorrentAttrs(source));
    bittorrent::loadFromMemory(torrent, *context, option, {}, "default");
  } else {
    bittorrent::loadFromMemory(data, *context, option, {},
                               File(fetched.getFirstFilePath()).getBasename());
    bittorrent::adjustAnnounceUri(*bittorrent::getTorrentAttrs(*context), option);
  }
  // Only the URIs that came with the torrent are shuffled, because mapFiles() adds the mirrors
  // afterwards.
  for (const auto& file : context->getFileEntries()) {
    std::ranges::shuffle(file->getRemainingUris(), SimpleRandomizer::getInstance());
  }
  return context;
}

void copyFile(const FileEntry& wanted, FileEntry& torrentFile)
{
  torrentFile.setRequested(true);
  torrentFile.setPath(wanted.getPath());
  for (const auto& uri : wanted.getRemainingUris()) {
    torrentFile.addUri(uri);
  }
  torrentFile.setMaxConnectionPerServer(wanted.getMaxConnectionPerServer());
  torrentFile.setUniqueProtocol(wanted.isUniqueProtocol());
}

/// Requests exactly the wanted files of a torrent. `torrentFiles` is a copy because it is sorted.
void mapFiles(const FileEntries& wantedFiles, FileEntries torrentFiles)
{
  // A lone wanted file without an original name cannot be looked up, but a torrent with one file
  // leaves no doubt about the match. With two files in the torrent, the lookup below would have to
  // find an empty name.
  if (torrentFiles.size() == 1 && wantedFiles.size() == 1 &&
      wantedFiles.front()->getOriginalName().empty()) {
    copyFile(*wantedFiles.front(), *torrentFiles.front());
    return;
  }
  // The entries are shared with the new context, so these flags take effect there although the
  // vector is a copy. copyFile() selects the matched files again.
  for (const auto& file : torrentFiles) {
    file->setRequested(false);
  }
  std::ranges::sort(torrentFiles, {}, &FileEntry::getOriginalName);
  for (const auto& wanted : wantedFiles) {
    const std::string& name = wanted->getOriginalName();
    // The search gives the first name that is not less than the wanted one, so equality needs its
    // own test: among "a" and "c", looking for "b" finds "c".
    const auto found =
        std::ranges::lower_bound(torrentFiles, name, {}, &FileEntry::getOriginalName);
    if (found == torrentFiles.end() || (*found)->getOriginalName() != name) {
      throw DlAbortEx(fmt("No entry %s in torrent file", name.c_str()));
    }
    copyFile(*wanted, **found);
  }
}

} // namespace

BtDependency::BtDependency(RequestGroup& dependant, std::shared_ptr<RequestGroup> dependee)
    : dependant_(dependant), dependee_(std::move(dependee))
{}

bool BtDependency::resolve()
{
  if (!dependee_) {
    return true;
  }
  if (dependee_->getNumCommand() != 0) {
    return false;
  }
  const std::string gid = GroupId::toHex(dependant_.getGID());
  // Clearing dependee_ before anything can throw makes the decision final: a later call returns
  // true at once and does not load the torrent again.
  if (const auto fetched = std::exchange(dependee_, nullptr); fetched->downloadFinished()) {
    try {
      auto context = loadTorrent(*fetched, *dependant_.getOption());
      mapFiles(dependant_.getDownloadContext()->getFileEntries(), context->getFileEntries());
      KV_LOG_INFO("Dependency resolved for GID#%s", gid.c_str());
      dependant_.setDownloadContext(std::move(context));
      return true;
    } catch (const RecoverableException& e) {
      KV_LOG_ERROR_EX(e, _("Exception caught"));
    }
  }
  // Reached when the fetch did not finish and also after a caught exception. The result is still
  // true, or the dependant would go on waiting.
  KV_LOG_INFO("BtDependency for GID#%s failed. Go without Bt.", gid.c_str());
  return true;
}

} // namespace korvo
