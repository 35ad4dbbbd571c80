/*
 * Keeps track of metadata requests and creates new ones. setMetadataSize() prepares the group's
 * storage; create() takes missing pieces from a storage, wraps a request for each and records it
 * in the link's tracker. An entry leaves the tracker when remove() is called for its piece or when
 * removeTimeoutEntry() finds it too old.
 */
#include "bittorrent/extension/metadata_fetch.h"

#include <algorithm>

#include "bittorrent/extension/UTMetadataMessages.h"
#include "bittorrent/link/PeerLink.h"
#include "bittorrent/message/BtMessage.h"
#include "bittorrent/message/BtMessageFactory.h"
#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/peer/Peer.h"
#include "core/log/log.h"
#include "engine/group/RequestGroup.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/Piece.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

namespace {

constexpr std::chrono::seconds REQUEST_TIMEOUT{20};

} // namespace

void setMetadataSize(RequestGroup& group, int64_t size)
{
  DownloadContext& context = *group.getDownloadContext();
  bittorrent::getTorrentAttrs(context)->metadataSize = size;
  // The length must be in place before initPieceStorage(), which sets up the storage for it.
  context.getFirstFileEntry()->setLength(size);
  context.setKnowsTotalLength(size != 0);
  group.initPieceStorage();
  // The metadata is small: ask every peer for whatever is missing.
  group.getPieceStorage()->enterEndGame();
}

bool UTMetadataRequestTracker::tracks(size_t index) const
{
  return std::ranges::find(entries_, index, &RequestEntry::index) != entries_.end();
}

void UTMetadataRequestTracker::remove(size_t index)
{
  std::erase_if(entries_, [index](const RequestEntry& entry) { return entry.index == index; });
}

std::vector<size_t> UTMetadataRequestTracker::getAllTrackedIndex() const
{
  // Sized in advance because transform() writes through the iterator and does not grow the vector.
  std::vector<size_t> indexes(entries_.size());
  std::ranges::transform(entries_, indexes.begin(), &RequestEntry::index);
  return indexes;
}

std::vector<size_t> UTMetadataRequestTracker::removeTimeoutEntry()
{
  std::vector<size_t> indexes;
  // erase_if() calls the predicate once per entry, so each removed entry is reported once. An
  // entry goes at 20 seconds, not at 19.
  std::erase_if(entries_, [&](const RequestEntry& entry) {
    if (entry.dispatchedTime.elapsed() < REQUEST_TIMEOUT) {
      return false;
    }
    KV_LOG_DEBUG("ut_metadata request timeout. index=%lu", entry.index);
    indexes.push_back(entry.index);
    return true;
  });
  return indexes;
}

std::vector<std::unique_ptr<BtMessage>> UTMetadataRequestFactory::create(size_t count,
                                                                         PieceStorage& storage)
{
  // The link must have a tracker here; the pointer is not checked.
  UTMetadataRequestTracker& tracker = *link_.metadataTracker;
  std::vector<std::unique_ptr<BtMessage>> requests;
  while (requests.size() < count) {
    const auto piece =
        storage.getMissingPiece(link_.peer, tracker.getAllTrackedIndex(), link_.cuid);
    // Running out of pieces is no error: the caller gets fewer than count requests, perhaps none.
    if (!piece) {
      KV_LOG_DEBUG("No ut_metadata piece is available to download.");
      break;
    }
    KV_LOG_DEBUG("Creating ut_metadata request index=%lu", piece->getIndex());
    requests.push_back(link_.messageFactory->createBtExtendedMessage(
        std::make_unique<UTMetadataRequestExtensionMessage>(link_, piece->getIndex())));
    // Must happen before the next round, which passes the tracked indexes to getMissingPiece() so
    // that the same piece is not picked twice.
    tracker.add(piece->getIndex());
  }
  return requests;
}

} // namespace korvo
