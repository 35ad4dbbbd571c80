#include "dht/DHTSetup.h"

#include <sys/socket.h>

#include "bittorrent/swarm/BtRegistry.h"
#include "bittorrent/tracker/UDPTrackerClient.h"
#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/numbers.h"
#include "dht/DHTInstance.h"
#include "dht/DHTRegistry.h"
#include "dht/command/DHTEntryPointNameResolveCommand.h"
#include "dht/command/DHTInteractionCommand.h"
#include "dht/command/DHTPeriodicCommands.h"
#include "dht/routing/DHTRoutingTable.h"
#include "dht/routing/routing_table_file.h"
#include "dht/task/DHTTaskFactory.h"
#include "dht/task/DHTTaskQueue.h"
#include "dht/transport/DHTConnectionImpl.h"
#include "engine/loop/DownloadEngine.h"
#include "options/Option.h"
#include "options/prefs.h"

namespace korvo {

namespace {

constexpr std::chrono::minutes TOKEN_UPDATE_INTERVAL{10};
constexpr std::chrono::minutes BUCKET_REFRESH_INTERVAL{5};
constexpr std::chrono::minutes PEER_ANNOUNCE_INTERVAL{5};
constexpr std::chrono::minutes AUTO_SAVE_INTERVAL{30};

/// The options that each family has of its own.
struct FamilyOptions {
  PrefPtr filePath;
  PrefPtr listenAddress;
  PrefPtr entryPointHost;
  PrefPtr entryPointPort;
};

FamilyOptions optionsOf(int family)
{
  if (family == AF_INET) {
    return {PREF_DHT_FILE_PATH, PREF_DHT_LISTEN_ADDR, PREF_DHT_ENTRY_POINT_HOST,
            PREF_DHT_ENTRY_POINT_PORT};
  }
  return {PREF_DHT_FILE_PATH6, PREF_DHT_LISTEN_ADDR6, PREF_DHT_ENTRY_POINT_HOST6,
          PREF_DHT_ENTRY_POINT_PORT6};
}

DHTRoutingTableDeserializer loadRoutingTable(const std::string& path, int family)
{
  DHTRoutingTableDeserializer stored(family);
  try {
    stored.deserialize(path);
  } catch (const RecoverableException& e) {
    KV_LOG_ERROR_EX(e, "Exception caught while loading DHT routing table from %s", path.c_str());
  }
  return stored;
}

/// Both families use one port: the first to start chooses it.
uint16_t bindConnection(DHTConnectionImpl& connection, const DownloadEngine& engine, int family)
{
  const Option& option = engine.getOption();
  const std::string& address = option.get(optionsOf(family).listenAddress);
  uint16_t port = engine.getBtRegistry().getUdpPort();
  bool bound = false;
  if (port != 0) {
    bound = connection.bind(port, address);
  } else {
    SegList<int> ports = util::parseIntSegments(option.get(PREF_DHT_LISTEN_PORT));
    ports.normalize();
    bound = connection.bind(port, address, std::move(ports));
  }
  if (!bound) {
    throw DlAbortEx("Error occurred while binding UDP port for DHT");
  }
  return port;
}

void addEntryPointCommand(CommandList& commands, DownloadEngine& engine,
                          const std::shared_ptr<DHTInstance>& dht)
{
  const Option& option = engine.getOption();
  const FamilyOptions names = optionsOf(dht->getFamily());
  if (option.blank(names.entryPointHost)) {
    KV_LOG_INFO("No DHT entry point specified.");
    return;
  }
  const DHTEntryPointNameResolveCommand::EntryPoint entryPoint(
      option.get(names.entryPointHost), option.getAsInt(names.entryPointPort));
  auto command = std::make_unique<DHTEntryPointNameResolveCommand>(engine.newCUID(), engine, dht,
                                                                   std::span(&entryPoint, 1));
  command->setBootstrapEnabled(true);
  commands.push_back(std::move(command));
}

void addPeriodicCommands(CommandList& commands, DownloadEngine& engine,
                         const std::shared_ptr<DHTInstance>& dht)
{
  commands.push_back(std::make_unique<DHTTokenUpdateCommand>(engine.newCUID(), engine, dht,
                                                             TOKEN_UPDATE_INTERVAL));
  commands.push_back(std::make_unique<DHTBucketRefreshCommand>(engine.newCUID(), engine, dht,
                                                               BUCKET_REFRESH_INTERVAL));
  commands.push_back(std::make_unique<DHTPeerAnnounceCommand>(engine.newCUID(), engine, dht,
                                                              PEER_ANNOUNCE_INTERVAL));
  commands.push_back(std::make_unique<DHTAutoSaveCommand>(
      engine.newCUID(), engine, dht, AUTO_SAVE_INTERVAL, optionsOf(dht->getFamily()).filePath));
}

void restoreNodes(const DHTInstance& dht, const DHTNodes& nodes)
{
  for (const auto& node : nodes) {
    dht.getRoutingTable().addNode(node);
  }
  if (!nodes.empty()) {
    dht.getTaskQueue().addPeriodicTask1(dht.getTaskFactory().createBucketRefreshTask(true));
  }
}

DHTSetup::Commands start(DownloadEngine& engine, int family)
{
  const Option& option = engine.getOption();
  BtRegistry& registry = engine.getBtRegistry();

  const auto stored = loadRoutingTable(option.get(optionsOf(family).filePath), family);
  auto localNode = stored.getLocalNode() ? stored.getLocalNode() : std::make_shared<DHTNode>();
  auto connection = std::make_unique<DHTConnectionImpl>(family);
  localNode->setPort(bindConnection(*connection, engine, family));
  KV_LOG_DEBUG("Initialized local node ID=%s", dht::toHex(localNode->getID()).c_str());

  auto socket = connection->getSocket();
  const auto dht = std::make_shared<DHTInstance>(
      family, localNode, std::move(connection),
      std::chrono::seconds(option.getAsInt(PREF_DHT_MESSAGE_TIMEOUT)), &registry);
  const auto trackerClient = std::make_shared<UDPTrackerClient>();

  DHTSetup::Commands commands;
  addEntryPointCommand(commands.normal, engine, dht);
  commands.routine.push_back(std::make_unique<DHTInteractionCommand>(
      engine.newCUID(), engine, dht, std::move(socket), trackerClient));
  addPeriodicCommands(commands.normal, engine, dht);
  restoreNodes(*dht, stored.getNodes());

  // Last, so that a failure above leaves no trace.
  DHTRegistry::setData(dht);
  registry.setUdpPort(localNode->getPort());
  if (family == AF_INET) {
    registry.setUDPTrackerClient(trackerClient);
  }
  return commands;
}

} // namespace

DHTSetup::Commands DHTSetup::setup(DownloadEngine& engine, int family)
{
  if ((family != AF_INET && family != AF_INET6) || DHTRegistry::get(family)) {
    return {};
  }
  try {
    return start(engine, family);
  } catch (const RecoverableException& e) {
    KV_LOG_ERROR_EX(e, "Exception caught while initializing DHT functionality. DHT is disabled.");
    return {};
  }
}

} // namespace korvo
