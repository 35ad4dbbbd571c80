/*
 * Runs the timed upkeep of a DHT: new token secrets, bucket refreshes, ageing of announced peers
 * and saving of the routing table. The common base decides in preProcess() whether the command
 * must end, and each subclass supplies in process() the work of one interval. Only the saving
 * command overrides onExit(), which writes the table a last time.
 */
#include "dht/command/DHTPeriodicCommands.h"

#include "core/Exception.h"
#include "core/io/File.h"
#include "core/io/paths.h"
#include "core/log/log.h"
#include "dht/DHTInstance.h"
#include "dht/DHTRegistry.h"
#include "dht/announce/DHTPeerAnnounceStorage.h"
#include "dht/announce/DHTTokenTracker.h"
#include "dht/routing/DHTBucket.h"
#include "dht/routing/DHTRoutingTable.h"
#include "dht/routing/routing_table_file.h"
#include "dht/task/DHTTaskFactory.h"
#include "dht/task/DHTTaskQueue.h"
#include "engine/loop/DownloadEngine.h"
#include "options/Option.h"

namespace korvo {

DHTPeriodicCommand::DHTPeriodicCommand(cuid_t cuid, DownloadEngine& engine,
                                       std::shared_ptr<DHTInstance> dht,
                                       std::chrono::seconds interval)
    : TimeBasedCommand(cuid, engine, interval), dht_(std::move(dht))
{}

// Compares instances instead of just looking for an entry, so a newer DHT of the same family ends
// this command too. dht_ keeps the old instance alive, so onExit() can still read its routing
// table.
void DHTPeriodicCommand::preProcess()
{
  // A new download may have arrived, and started a new DHT, since this one stopped.
  if (getDownloadEngine().isWindingDown() || DHTRegistry::get(dht_->getFamily()) != dht_) {
    onExit();
    enableExit();
  }
}

void DHTTokenUpdateCommand::process()
{
  try {
    getDHT().getTokenTracker().updateTokenSecret();
  } catch (const RecoverableException& e) {
    KV_LOG_ERROR_EX(e, _("Exception caught"));
  }
}

void DHTBucketRefreshCommand::process()
{
  // Only queues the refresh; DHTInteractionCommand is what executes the task queue.
  getDHT().getTaskQueue().addPeriodicTask1(
      getDHT().getTaskFactory().createBucketRefreshTask(false));
}

void DHTPeerAnnounceCommand::process()
{
  getDHT().getPeerAnnounceStorage().handleTimeout();
}

DHTAutoSaveCommand::DHTAutoSaveCommand(cuid_t cuid, DownloadEngine& engine,
                                       std::shared_ptr<DHTInstance> dht,
                                       std::chrono::seconds interval, PrefPtr pathOption)
    : DHTPeriodicCommand(cuid, engine, std::move(dht), interval), pathOption_(pathOption)
{}

void DHTAutoSaveCommand::save() const
{
  const std::string& path = getDownloadEngine().getOption().get(pathOption_);
  KV_LOG_INFO("Saving DHT routing table to %s.", path.c_str());
  File(path + util::TEMP_SUFFIX).remove();
  // The path comes from an option and may name a directory that does not exist yet.
  File(File(path).getDirname()).mkdirs();

  DHTNodes nodes;
  // One list gathers the good nodes of all buckets; the other nodes are not saved.
  for (const DHTBucket* bucket : getDHT().getRoutingTable().getBuckets()) {
    bucket->getGoodNodes(nodes);
  }
  DHTRoutingTableSerializer serializer(getDHT().getFamily());
  serializer.setLocalNode(*getDHT().getLocalNode());
  serializer.setNodes(std::move(nodes));
  // Caught here because save() also runs through onExit(), where an escaping exception would keep
  // preProcess() from reaching enableExit().
  try {
    serializer.serialize(path);
  } catch (const RecoverableException& e) {
    KV_LOG_ERROR_EX(e, "Exception caught while saving DHT routing table to %s", path.c_str());
  }
}

} // namespace korvo
