#pragma once

#include "dht/routing/DHTNode.h"
#include "dht/task/DHTTask.h"

// The two small tasks that keep the routing table alive.

namespace korvo {

class DHTPingReplyMessage;

/// Makes a node answer, which is all it takes for the node to be offered to the routing table.
class DHTPingTask final : public DHTAbstractTask {
public:
  DHTPingTask(DHTInstance& dht, std::shared_ptr<DHTNode> node, int maxSends) noexcept;

  void startup() override { sendPing(); }
  void onReceived(const DHTPingReplyMessage& /*reply*/) noexcept { setFinished(); }
  void onTimeout(const DHTNode& node);

private:
  void sendPing();

  std::shared_ptr<DHTNode> node_;
  int maxSends_;
  int numTimeouts_ = 0;
};

/// Queues a lookup of a random ID in each bucket that needs it, or with `force` in every bucket.
class DHTBucketRefreshTask final : public DHTAbstractTask {
public:
  DHTBucketRefreshTask(DHTInstance& dht, bool force) noexcept : DHTAbstractTask(dht), force_(force)
  {}

  void startup() override;

private:
  bool force_;
};

} // namespace korvo
