/*
 * Works through a queue of entry points and turns each address found into a ping task. While a
 * name is still being resolved, execute() requeues itself, and its next turn resumes with the same
 * front entry. Once the queue is empty, a bootstrap follows if it was enabled and at least one
 * host gave an address.
 */
#include "dht/command/DHTEntryPointNameResolveCommand.h"

#include "core/Exception.h"
#include "core/log/log.h"
#include "dht/DHTInstance.h"
#include "dht/task/DHTTaskFactory.h"
#include "dht/task/DHTTaskQueue.h"
#include "engine/loop/DownloadEngine.h"

namespace korvo {

namespace {

constexpr int MAX_PINGS = 10;

} // namespace

// resolver_ is built from dht_, so dht_ must stay declared before it.
DHTEntryPointNameResolveCommand::DHTEntryPointNameResolveCommand(
    cuid_t cuid, DownloadEngine& engine, std::shared_ptr<DHTInstance> dht,
    std::span<const EntryPoint> entryPoints)
    : Command(cuid), engine_(engine), dht_(std::move(dht)),
      resolver_(dht_->getFamily(), engine.getOption(), engine.getEventPoll(), *this),
      entryPoints_(entryPoints.begin(), entryPoints.end())
{}

bool DHTEntryPointNameResolveCommand::execute()
{
  if (engine_.isWindingDown()) {
    return true;
  }
  try {
    for (; !entryPoints_.empty(); entryPoints_.pop_front()) {
      const auto& [host, port] = entryPoints_.front();
      auto address = resolver_.resolve(host);
      // No value means the answer is pending; an empty string means there is no address, and the
      // host is skipped.
      if (!address) {
        engine_.requeue(*this);
        return false;
      }
      if (!address->empty()) {
        addPingTask(std::move(*address), port);
      }
    }
    if (bootstrapEnabled_ && numSuccess_ > 0) {
      bootstrap();
    }
  } catch (const RecoverableException& e) {
    // A failure while resolving ends the command: later entries are not tried, and bootstrap() is
    // not reached.
    KV_LOG_ERROR_EX(e, _("Exception caught"));
  }
  return true;
}

void DHTEntryPointNameResolveCommand::addPingTask(std::string ipAddress, uint16_t port)
{
  // Counts addresses found, not pings answered.
  ++numSuccess_;
  auto node = std::make_shared<DHTNode>();
  node->setIPAddress(std::move(ipAddress));
  node->setPort(port);
  dht_->getTaskQueue().addPeriodicTask1(
      dht_->getTaskFactory().createPingTask(std::move(node), MAX_PINGS));
}

void DHTEntryPointNameResolveCommand::bootstrap()
{
  DHTTaskFactory& tasks = dht_->getTaskFactory();
  dht_->getTaskQueue().addPeriodicTask1(tasks.createNodeLookupTask(dht_->getLocalNode()->getID()));
  dht_->getTaskQueue().addPeriodicTask1(tasks.createBucketRefreshTask(false));
}

} // namespace korvo
