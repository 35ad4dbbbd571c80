/*
 * Turns a finished Metalink download into request groups for the files it describes. The
 * constructor sets the criteria, by content type and extension, for the downloads to handle.
 * getNextRequestGroups generates the followers from the downloaded content and passes them to
 * appendFollowers, with metadata info built from the finished group.
 */
#include "metalink/MetalinkPostDownloadHandler.h"

#include "core/log/log.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/followers.h"
#include "engine/input/download_helper.h"
#include "metalink/Metalink2RequestGroup.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/model/DownloadContext.h"
#include "storage/model/FileEntry.h"

namespace korvo {

namespace {

/// Where the document came from.
std::string getBaseUri(const FileEntry& file)
{
  // The last spent URI wins. The first remaining one serves only when none has been spent.
  if (!file.getSpentUris().empty()) {
    return file.getSpentUris().back();
  }
  return file.getRemainingUris().empty() ? std::string() : file.getRemainingUris().front();
}

} // namespace

MetalinkPostDownloadHandler::MetalinkPostDownloadHandler()
{
  setCriteria(std::make_unique<ContentTypeRequestGroupCriteria>(getMetalinkContentTypes(),
                                                                getMetalinkExtensions()));
}

void MetalinkPostDownloadHandler::getNextRequestGroups(
    std::vector<std::shared_ptr<RequestGroup>>& groups, RequestGroup& finished) const
{
  KV_LOG_DEBUG("Generating RequestGroups for Metalink file %s",
               finished.getFirstFilePath().c_str());
  const DownloadContext& context = *finished.getDownloadContext();
  const FinishedContent content(finished);
  // Kept apart from groups, so that appendFollowers is told exactly which ones came from this
  // document.
  std::vector<std::shared_ptr<RequestGroup>> followers;
  Metalink2RequestGroup::generate(followers, content.getDiskAdaptor(), *finished.getOption(),
                                  getBaseUri(*context.getFirstFileEntry()));
  appendFollowers(groups, finished, followers,
                  createMetadataInfoFromFirstFileEntry(finished.getGroupId(), context));
}

} // namespace korvo
