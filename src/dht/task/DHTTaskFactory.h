#pragma once

#include "dht/routing/DHTNode.h"

namespace korvo {

class DHTTask;
class DownloadContext;
class PeerStorage;

/// Makes the tasks of one DHT. The caller decides on which queue each goes.
class DHTTaskFactory {
public:
  virtual ~DHTTaskFactory() = default;

  /// Pings until the node answers, at most `maxSends` times but at least once.
  [[nodiscard]] virtual std::shared_ptr<DHTTask> createPingTask(std::shared_ptr<DHTNode> node,
                                                                int maxSends) = 0;
  [[nodiscard]] virtual std::shared_ptr<DHTTask> createNodeLookupTask(const DHTID& targetID) = 0;
  /// With `force`, buckets that are full and fresh are refreshed too.
  [[nodiscard]] virtual std::shared_ptr<DHTTask> createBucketRefreshTask(bool force) = 0;
  /// Feeds the torrent's peers into `peerStorage`, then announces `tcpPort`.
  [[nodiscard]] virtual std::shared_ptr<DHTTask>
  createPeerLookupTask(const DownloadContext& context, uint16_t tcpPort,
                       std::shared_ptr<PeerStorage> peerStorage) = 0;
};

} // namespace korvo
