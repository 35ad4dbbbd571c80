/*
 * Builds the DHT's tasks and hands them back unstarted. Each create method passes on the shared
 * dht_ and keeps no pointer to the result, so the caller owns the task and has to queue it before
 * anything happens.
 */
#include "dht/task/DHTTaskFactoryImpl.h"

#include "bittorrent/metainfo/TorrentAttribute.h"
#include "dht/task/DHTLookupTasks.h"
#include "dht/task/DHTUpkeepTasks.h"

namespace korvo {

std::shared_ptr<DHTTask> DHTTaskFactoryImpl::createPingTask(std::shared_ptr<DHTNode> node,
                                                            int maxSends)
{
  return std::make_shared<DHTPingTask>(dht_, std::move(node), maxSends);
}

std::shared_ptr<DHTTask> DHTTaskFactoryImpl::createNodeLookupTask(const DHTID& targetID)
{
  return std::make_shared<DHTNodeLookupTask>(dht_, targetID);
}

std::shared_ptr<DHTTask> DHTTaskFactoryImpl::createBucketRefreshTask(bool force)
{
  return std::make_shared<DHTBucketRefreshTask>(dht_, force);
}

std::shared_ptr<DHTTask>
DHTTaskFactoryImpl::createPeerLookupTask(const DownloadContext& context, uint16_t tcpPort,
                                         std::shared_ptr<PeerStorage> peerStorage)
{
  // The lookup's target is the torrent's info hash taken as a DHTID, the key under which the DHT
  // stores peers.
  return std::make_shared<DHTPeerLookupTask>(dht_, dht::toID(bittorrent::getInfoHash(context)),
                                             tcpPort, std::move(peerStorage));
}

} // namespace korvo
