/*
 * Puts a torrent into its swarm by creating the commands that find peers, choke them, watch the
 * trackers and check for the end of seeding. The torrent's own commands mostly go into the
 * caller's list, while the listeners and the local discovery commands go straight to the engine.
 * The listeners and the discovery receiver are created for the first torrent that needs them and
 * then found again through the BtRegistry. The listening port must be known before trackers or
 * local peers are told of it, and the torrent is marked ready last.
 */
#include "bittorrent/swarm/BtSetup.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "bittorrent/lpd/LpdCommands.h"
#include "bittorrent/lpd/LpdMessageDispatcher.h"
#include "bittorrent/lpd/LpdMessageReceiver.h"
#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/peer/ActivePeerConnectionCommand.h"
#include "bittorrent/peer/PeerChokeCommand.h"
#include "bittorrent/peer/PeerListenCommand.h"
#include "bittorrent/swarm/BtRegistry.h"
#include "bittorrent/swarm/BtRuntime.h"
#include "bittorrent/swarm/BtStopDownloadCommand.h"
#include "bittorrent/swarm/SeedCheckCommand.h"
#include "bittorrent/swarm/SeedCriteria.h"
#include "bittorrent/tracker/BtAnnounce.h"
#include "bittorrent/tracker/TrackerWatcherCommand.h"
#include "core/Exception.h"
#include "core/address/address.h"
#include "core/containers/SegList.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "core/text/numbers.h"
#include "dht/DHTRegistry.h"
#include "dht/command/DHTGetPeersCommand.h"
#include "engine/group/RequestGroup.h"
#include "engine/loop/DownloadEngine.h"
#include "net/socket/SockAddr.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/model/DownloadContext.h"

namespace korvo {

namespace {

// A torrent without its metadata cannot download anything yet, so it looks for peers more often.
constexpr std::chrono::seconds CONNECT_INTERVAL{10};
constexpr std::chrono::seconds CONNECT_INTERVAL_FOR_METADATA{2};

// BEP 14.
constexpr const char* LPD_MULTICAST_ADDR = "239.192.152.143";
constexpr uint16_t LPD_MULTICAST_PORT = 6771;
constexpr std::chrono::seconds LPD_ANNOUNCE_PERIOD{300};
constexpr uint8_t LPD_TTL = 1;

std::chrono::seconds getSeedTime(const Option& option)
{
  // Longer than anything lasts, and still safe to convert to an integer.
  constexpr double FOREVER = 1e18;
  // The option is in minutes and may have a fraction: 1.5 gives 90 seconds.
  const double seconds = option.getAsDouble(PREF_SEED_TIME) * 60;
  // Converting a double beyond the range of int64_t is undefined, so the cap is applied before the
  // cast. 1e18 lies below the maximum of about 9.2e18.
  return std::chrono::seconds(static_cast<int64_t>(std::min(FOREVER, seconds)));
}

void addSeedCheck(CommandList& commands, DownloadEngine& engine, const TorrentRefs& torrent,
                  const Option& option)
{
  auto criteria = std::make_unique<UnionSeedCriteria>();
  // Being defined is what counts, so a seed time of 0 is a criterion too. A ratio of 0, in
  // contrast, adds none.
  if (option.defined(PREF_SEED_TIME)) {
    criteria->addSeedCriteria(std::make_unique<TimeSeedCriteria>(getSeedTime(option)));
  }
  if (const double ratio = option.getAsDouble(PREF_SEED_RATIO); ratio > 0.0) {
    criteria->addSeedCriteria(std::make_unique<ShareRatioSeedCriteria>(
        ratio, torrent.group.getDownloadContext(), torrent.pieceStorage, torrent.btRuntime));
  }
  // Without a criterion there is no SeedCheckCommand, and so none to end the seeding.
  if (!criteria->empty()) {
    commands.push_back(
        std::make_unique<SeedCheckCommand>(engine.newCUID(), engine, torrent, std::move(criteria)));
  }
}

void addDhtLookups(CommandList& commands, DownloadEngine& engine, const TorrentRefs& torrent)
{
  for (const int family : {AF_INET, AF_INET6}) {
    // A family whose DHT is not running has no registry entry and is skipped.
    if (auto dht = DHTRegistry::get(family)) {
      commands.push_back(std::make_unique<DHTGetPeersCommand>(
          engine.newCUID(), torrent.group, engine, std::move(dht), torrent.btRuntime,
          torrent.peerStorage));
    }
  }
}

/// The second family takes the port that the first one got: trackers are told only one.
void startListener(DownloadEngine& engine, int family)
{
  BtRegistry& registry = engine.getBtRegistry();
  SegList<int> ports;
  if (const int taken = registry.getTcpPort(); taken != 0) {
    // The end of the segment is exclusive: a taken port of 6881 adds 6881 to 6882, which yields
    // 6881 alone.
    ports.add(taken, taken + 1);
  } else {
    // Also reached by the second family if the first found no free port, so it then has the whole
    // configured list to choose from.
    ports = util::parseIntSegments(engine.getOption().get(PREF_LISTEN_PORT));
    ports.normalize();
  }
  auto listener = std::make_unique<PeerListenCommand>(engine.newCUID(), engine, family);
  // On failure the listener is dropped and the registry keeps its value. One family failing is
  // therefore no error in itself; ensureListening() judges the result of both.
  if (const auto port = listener->bindPort(std::move(ports))) {
    registry.setTcpPort(*port);
    // Goes to the engine and not into the torrent's list, as one listener serves all torrents.
    engine.addCommand(std::move(listener));
  }
}

/// Returns the session's port for incoming peers, on which it listens from now on.
uint16_t ensureListening(DownloadEngine& engine)
{
  const BtRegistry& registry = engine.getBtRegistry();
  // A port other than 0 means that an earlier torrent has started the listeners, which are then
  // shared.
  if (registry.getTcpPort() == 0) {
    startListener(engine, AF_INET);
    if (!engine.getOption().getAsBool(PREF_DISABLE_IPV6)) {
      startListener(engine, AF_INET6);
    }
  }
  // Still 0 only if no family that was tried could bind a port.
  if (registry.getTcpPort() == 0) {
    throw DlAbortEx(_("Errors occurred while binding port.\n"));
  }
  return registry.getTcpPort();
}

bool initOnInterface(LpdMessageReceiver& receiver, const std::string& interface)
{
  // With no interface configured, the receiver is given an empty local address.
  if (interface.empty()) {
    return receiver.init({});
  }
  // An interface can have several addresses. They are tried in turn, up to the first on which the
  // receiver starts.
  return std::ranges::any_of(SocketCore::getInterfaceAddress(interface, AF_INET, AI_NUMERICHOST),
                             [&](const SockAddr& address) {
                               return receiver.init(
                                   util::getNumericNameInfo(&address.su.sa, address.length).addr);
                             });
}

void startLpdReceiver(DownloadEngine& engine)
{
  KV_LOG_INFO("Initializing LpdMessageReceiver.");
  auto receiver = std::make_shared<LpdMessageReceiver>(LPD_MULTICAST_ADDR, LPD_MULTICAST_PORT);
  // A failure here only leaves local discovery out; the torrent goes on without it.
  if (!initOnInterface(*receiver, engine.getOption().get(PREF_BT_LPD_INTERFACE))) {
    KV_LOG_INFO("LpdMessageReceiver not initialized.");
    return;
  }
  KV_LOG_INFO("LpdMessageReceiver initialized. multicastAddr=%s:%u, localAddr=%s",
              LPD_MULTICAST_ADDR, LPD_MULTICAST_PORT, receiver->getLocalAddress().c_str());
  engine.addCommand(
      std::make_unique<LpdReceiveMessageCommand>(engine.newCUID(), engine, std::move(receiver)));
}

void startLocalDiscovery(DownloadEngine& engine, const BtObject& torrent)
{
  const BtRegistry& registry = engine.getBtRegistry();
  if (!registry.getLpdMessageReceiver()) {
    startLpdReceiver(engine);
  }
  // Looked up again because the start above may have failed. The receiver is needed for its local
  // address, from which the dispatcher sends.
  const auto& receiver = registry.getLpdMessageReceiver();
  if (!receiver) {
    return;
  }
  KV_LOG_INFO("Initializing LpdMessageDispatcher.");
  // Announces the TCP port, so ensureListening() must have run before.
  auto dispatcher = std::make_unique<LpdMessageDispatcher>(
      bittorrent::getInfoHash(*torrent.downloadContext), registry.getTcpPort(), LPD_MULTICAST_ADDR,
      LPD_MULTICAST_PORT, LPD_ANNOUNCE_PERIOD);
  // Looped back, so that other programs on this host hear it too.
  if (!dispatcher->init(receiver->getLocalAddress(), LPD_TTL, /*loop=*/true)) {
    KV_LOG_INFO("LpdMessageDispatcher not initialized.");
    return;
  }
  KV_LOG_INFO("LpdMessageDispatcher initialized.");
  engine.addCommand(std::make_unique<LpdDispatchMessageCommand>(
      engine.newCUID(), engine, std::move(dispatcher), torrent.btRuntime));
}

} // namespace

void BtSetup::setup(CommandList& commands, RequestGroup& group, DownloadEngine& engine,
                    const Option& option)
{
  // Downloads that are not torrents leave here, so a caller need not check first.
  if (!group.getDownloadContext()->hasAttribute(CTX_ATTR_BT)) {
    return;
  }
  const TorrentAttribute& attrs = *bittorrent::getTorrentAttrs(*group.getDownloadContext());
  // The pointer is not checked: the torrent must have been put into the registry under its gid
  // before setup.
  const BtObject& object = *engine.getBtRegistry().get(group.getGID());
  const TorrentRefs torrent{group, object.btRuntime, object.pieceStorage, object.peerStorage};
  // Empty metadata means that the torrent's description has yet to be fetched from peers. There
  // are no pieces to trade until then, so the choke and seed commands are left out.
  const bool metadataMode = attrs.metadata.empty();
  // A private torrent (BEP 27) takes its peers from its trackers only.
  const bool mayLookAround = metadataMode || !attrs.privateTorrent;

  // This can fail, so it comes before any command that would keep the torrent alive.
  object.btAnnounce->setTcpPort(ensureListening(engine));

  commands.push_back(std::make_unique<TrackerWatcherCommand>(engine.newCUID(), engine, torrent,
                                                             object.btAnnounce));
  if (!metadataMode) {
    commands.push_back(std::make_unique<PeerChokeCommand>(engine.newCUID(), engine,
                                                          object.peerStorage, object.btRuntime));
  }
  commands.push_back(std::make_unique<ActivePeerConnectionCommand>(
      engine.newCUID(), engine, torrent, object.btAnnounce,
      metadataMode ? CONNECT_INTERVAL_FOR_METADATA : CONNECT_INTERVAL));
  // The private flag is part of the metadata. While that is missing, the flag cannot be known, and
  // peers are needed to get it.
  if (mayLookAround) {
    addDhtLookups(commands, engine, torrent);
  }
  if (!metadataMode) {
    addSeedCheck(commands, engine, torrent, option);
  }
  if (mayLookAround && option.getAsBool(PREF_BT_ENABLE_LPD)) {
    startLocalDiscovery(engine, object);
  }
  // A timeout of 0 turns this off.
  if (const int timeout = option.getAsInt(PREF_BT_STOP_TIMEOUT); timeout > 0) {
    commands.push_back(std::make_unique<BtStopDownloadCommand>(engine.newCUID(), engine, torrent,
                                                               std::chrono::seconds(timeout)));
  }
  // From now on PeerReceiveHandshakeCommand accepts peers for this torrent. Were this left out,
  // each incoming one would be refused with an unknown info hash.
  object.btRuntime->setReady(true);
}

} // namespace korvo
