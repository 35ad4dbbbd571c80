/*
 * Keeps the routing table fresh by pinging single nodes and by queueing lookups for buckets. A
 * ping task stays open until a reply or its last time-out, while a refresh task ends within
 * startup() and leaves the work to the lookups.
 */
#include "dht/task/DHTUpkeepTasks.h"

#include "core/log/log.h"
#include "dht/DHTInstance.h"
#include "dht/message/DHTMessageFactory.h"
#include "dht/routing/DHTBucket.h"
#include "dht/routing/DHTRoutingTable.h"
#include "dht/task/DHTTaskFactory.h"
#include "dht/task/DHTTaskQueue.h"
#include "dht/transport/DHTMessageDispatcher.h"

namespace korvo {

DHTPingTask::DHTPingTask(DHTInstance& dht, std::shared_ptr<DHTNode> node, int maxSends) noexcept
    : DHTAbstractTask(dht), node_(std::move(node)), maxSends_(maxSends)
{}

void DHTPingTask::sendPing()
{
  using DHTPingReplyMessageCallback = DHTTaskCallback<DHTPingTask, DHTPingReplyMessage>;
  // The callback refers to this task, which must therefore stay alive until it is told of a reply
  // or time-out.
  getDHT().getMessageDispatcher().addMessageToQueue(
      getDHT().getMessageFactory().createPingMessage(node_),
      std::make_unique<DHTPingReplyMessageCallback>(*this));
}

void DHTPingTask::onTimeout(const DHTNode& /*node*/)
{
  // With maxSends_ 2, the first time-out gives 1 < 2 and sends again; the second gives 2 < 2 and
  // ends the task.
  if (++numTimeouts_ < maxSends_) {
    sendPing();
  } else {
    setFinished();
  }
}

void DHTBucketRefreshTask::startup()
{
  const DHTInstance& dht = getDHT();
  for (DHTBucket* bucket : dht.getRoutingTable().getBuckets()) {
    if (force_ || bucket->needsRefresh()) {
      bucket->notifyUpdate();
      const DHTID targetID = bucket->getRandomNodeID();
      KV_LOG_INFO("Dispating bucket refresh. targetID=%s", dht::toHex(targetID).c_str());
      dht.getTaskQueue().addPeriodicTask1(dht.getTaskFactory().createNodeLookupTask(targetID));
    }
  }
  setFinished();
}

} // namespace korvo
