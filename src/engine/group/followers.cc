/*
 * Connects a finished download with the downloads made from its content: one part holds that
 * content open for as long as it is being read, the other links, optionally pauses and queues the
 * new downloads.
 */
#include "engine/group/followers.h"

#include "engine/group/RequestGroup.h"
#include "engine/group/RequestGroupMan.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

FinishedContent::FinishedContent(const RequestGroup& finished)
    : disk_(finished.getPieceStorage()->getDiskAdaptor())
{
  // If this throws, the destructor does not run, so closeFile() is not called.
  disk_->openExistingFile();
}

FinishedContent::~FinishedContent()
{
  disk_->closeFile();
}

void appendFollowers(std::vector<std::shared_ptr<RequestGroup>>& groups, RequestGroup& finished,
                     const std::vector<std::shared_ptr<RequestGroup>>& followers,
                     const std::shared_ptr<MetadataInfo>& origin)
{
  // Only in a session that keeps running is there anybody to resume them.
  const RequestGroupMan* queue = finished.getRequestGroupMan();
  const bool pause = queue != nullptr && queue->getKeepRunning() &&
                     finished.getOption()->getAsBool(PREF_PAUSE_METADATA);
  finished.setFollowedBy(followers);
  for (const auto& follower : followers) {
    if (origin) {
      // With a null origin, a follower keeps the metadata info it has.
      follower->setMetadataInfo(origin);
    }
    if (pause) {
      follower->setPauseRequested(true);
    }
    groups.push_back(follower);
  }
}

} // namespace korvo
