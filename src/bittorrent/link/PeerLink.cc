/*
 * Offers shortcuts over the parts of a peer connection: queueing messages through its dispatcher,
 * and questions that need both the peer and the torrent. Queued messages are not sent here; that
 * takes the dispatcher's sendMessages().
 */
#include "bittorrent/link/PeerLink.h"

#include <sys/socket.h>

#include <utility>

#include "bittorrent/bittorrent_helper.h"
#include "bittorrent/extension/ExtensionMessage.h"
#include "bittorrent/link/BtMessageDispatcher.h"
#include "bittorrent/message/BtMessage.h"
#include "bittorrent/message/BtMessageFactory.h"
#include "bittorrent/peer/Peer.h"
#include "core/Exception.h"
#include "engine/group/RequestGroup.h"
#include "engine/group/RequestGroupMan.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

void PeerLink::enqueue(std::unique_ptr<BtMessage> message) const
{
  dispatcher->addMessageToQueue(std::move(message));
}

void PeerLink::enqueueExtended(std::unique_ptr<ExtensionMessage> message) const
{
  enqueue(messageFactory->createBtExtendedMessage(std::move(message)));
}

void PeerLink::rejectRequest(size_t index, int32_t begin, int32_t length) const
{
  // Reject messages belong to the Fast extension; without it the request is dropped silently.
  if (peer.isFastExtensionEnabled()) {
    enqueue(messageFactory->createRejectMessage(index, begin, length));
  }
}

void PeerLink::dropIfBothSeed() const
{
  // Neither side has anything left to fetch, so the exception ends the exchange.
  if (peer.isSeeder() && pieceStorage.downloadFinished()) {
    throw DlAbortEx("Client is in seed state: Good Bye Seeder;)");
  }
}

int PeerLink::getPeerFamily() const
{
  const std::string compact = bittorrent::packcompact(peer.getIPAddress(), peer.getPort());
  // Judged by the length of the packed address: 16 + 2 = 18 bytes mean IPv6, and any other length
  // counts as IPv4.
  return compact.size() == COMPACT_LEN_IPV6 ? AF_INET6 : AF_INET;
}

bool isDownloadLimitExceeded(const RequestGroup& group)
{
  RequestGroupMan* queue = group.getRequestGroupMan();
  // The group may have no manager, in which case only its own limit applies.
  return (queue != nullptr && queue->doesOverallDownloadSpeedExceed()) ||
         group.doesDownloadSpeedExceed();
}

bool isUploadLimitExceeded(const RequestGroup& group)
{
  RequestGroupMan* queue = group.getRequestGroupMan();
  return (queue != nullptr && queue->doesOverallUploadSpeedExceed()) ||
         group.doesUploadSpeedExceed();
}

} // namespace korvo
