/*
 * Declares the factory that builds the concrete tasks of one DHTInstance and returns them through
 * the DHTTask interface.
 */
#pragma once

#include "dht/task/DHTTaskFactory.h"

namespace korvo {

class DHTInstance;

class DHTTaskFactoryImpl final : public DHTTaskFactory {
public:
  explicit DHTTaskFactoryImpl(DHTInstance& dht) noexcept : dht_(dht) {}

  [[nodiscard]] std::shared_ptr<DHTTask> createPingTask(std::shared_ptr<DHTNode> node,
                                                        int maxSends) override;
  [[nodiscard]] std::shared_ptr<DHTTask> createNodeLookupTask(const DHTID& targetID) override;
  [[nodiscard]] std::shared_ptr<DHTTask> createBucketRefreshTask(bool force) override;
  [[nodiscard]] std::shared_ptr<DHTTask>
  createPeerLookupTask(const DownloadContext& context, uint16_t tcpPort,
                       std::shared_ptr<PeerStorage> peerStorage) override;

private:
  // Held by reference and handed on to each task, so the instance must outlive both the factory
  // and its tasks.
  DHTInstance& dht_;
};

} // namespace korvo
