#include "dht/command/DHTEntryPointNameResolveCommand.h"

#include "core/Exception.h"
#include "core/address/address.h"
#include "core/log/log.h"
#include "dht/DHTInstance.h"
#include "dht/task/DHTTaskFactory.h"
#include "dht/task/DHTTaskQueue.h"
#include "engine/loop/DownloadEngine.h"
#include "net/dns/AsyncNameResolverMan.h"
#include "net/dns/NameResolver.h"
#include "options/Option.h"
#include "options/prefs.h"

namespace korvo {

namespace {

constexpr int MAX_PINGS = 10;
constexpr const char* NO_ADDRESS = "No address returned";

} // namespace

DHTEntryPointNameResolveCommand::DHTEntryPointNameResolveCommand(
    cuid_t cuid, DownloadEngine& engine, std::shared_ptr<DHTInstance> dht,
    std::span<const EntryPoint> entryPoints)
    : Command(cuid), engine_(engine), dht_(std::move(dht)),
      resolver_(std::make_unique<AsyncNameResolverMan>()),
      entryPoints_(entryPoints.begin(), entryPoints.end())
{
  configureAsyncNameResolverMan(*resolver_, engine_.getOption());
  resolver_->setIPv4(dht_->getFamily() == AF_INET);
  resolver_->setIPv6(dht_->getFamily() == AF_INET6);
}

DHTEntryPointNameResolveCommand::~DHTEntryPointNameResolveCommand() = default;

bool DHTEntryPointNameResolveCommand::execute()
{
  if (engine_.isWindingDown()) {
    return true;
  }
  try {
    const bool async = engine_.getOption().getAsBool(PREF_ASYNC_DNS);
    for (; !entryPoints_.empty(); entryPoints_.pop_front()) {
      const EntryPoint& entryPoint = entryPoints_.front();
      if (!async) {
        resolveBlocking(entryPoint);
      } else if (!resolveHostname(entryPoint)) {
        engine_.requeue(*this);
        return false;
      }
    }
    if (bootstrapEnabled_ && numSuccess_ > 0) {
      bootstrap();
    }
  } catch (const RecoverableException& e) {
    KV_LOG_ERROR_EX(e, _("Exception caught"));
  }
  return true;
}

bool DHTEntryPointNameResolveCommand::resolveHostname(const EntryPoint& entryPoint)
{
  const std::string& host = entryPoint.first;
  // c-ares would ask the name servers about an IPv6 address, or one of the other family.
  if (const auto address = net::getBinAddr(host)) {
    if (address->family() == dht_->getFamily()) {
      onResolved(entryPoint, net::toAddressText(address->bytes()));
    } else {
      logFailure(host, NO_ADDRESS);
    }
    return true;
  }

  if (!resolver_->started()) {
    resolver_->startAsync(host, engine_.getEventPoll(), *this);
  }
  const auto status = resolver_->getStatus();
  if (status == AsyncNameResolverMan::Status::WAITING) {
    return false;
  }

  if (const auto addresses = resolver_->getResolvedAddress(); addresses.empty()) {
    const bool failed = status == AsyncNameResolverMan::Status::FAILED;
    logFailure(host, failed ? resolver_->getLastError().c_str() : NO_ADDRESS);
  } else {
    onResolved(entryPoint, addresses.front());
  }
  resolver_->reset();
  return true;
}

void DHTEntryPointNameResolveCommand::onResolved(const EntryPoint& entryPoint,
                                                 std::string ipAddress)
{
  KV_LOG_INFO(_("CUID#%ld - Name resolution complete: %s -> %s"), getCuid(),
              entryPoint.first.c_str(), ipAddress.c_str());
  addPingTask(std::move(ipAddress), entryPoint.second);
}

void DHTEntryPointNameResolveCommand::logFailure(const std::string& host, const char* cause) const
{
  KV_LOG_INFO(_("CUID#%ld - Name resolution for %s failed:%s"), getCuid(), host.c_str(), cause);
}

void DHTEntryPointNameResolveCommand::resolveBlocking(const EntryPoint& entryPoint)
{
  try {
    const auto addresses = NameResolver(SOCK_DGRAM, dht_->getFamily()).resolve(entryPoint.first);
    addPingTask(addresses.front(), entryPoint.second);
  } catch (const RecoverableException& e) {
    KV_LOG_ERROR_EX(e, _("Exception caught"));
  }
}

void DHTEntryPointNameResolveCommand::addPingTask(std::string ipAddress, uint16_t port)
{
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
