// All that a download does only as a torrent. This file alone of RequestGroup's reaches up into
// the BitTorrent and DHT layers.

#include <sys/socket.h>

#include <algorithm>
#include <cassert>

#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/swarm/BtCheckIntegrityEntry.h"
#include "bittorrent/swarm/BtRegistry.h"
#include "bittorrent/swarm/BtRuntime.h"
#include "bittorrent/swarm/DefaultPeerStorage.h"
#include "bittorrent/tracker/DefaultBtAnnounce.h"
#include "core/Exception.h"
#include "core/crypto/random.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "core/text/numbers.h"
#include "dht/DHTRegistry.h"
#include "dht/DHTSetup.h"
#include "dht/command/DHTEntryPointNameResolveCommand.h"
#include "engine/group/RequestGroup.h"
#include "engine/loop/DownloadEngine.h"
#include "engine/report/Notifier.h"
#include "engine/report/hooks.h"
#include "options/Option.h"
#include "storage/control/DefaultBtProgressInfoFile.h"
#include "storage/disk/DiskAdaptor.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/DefaultPieceStorage.h"
#include "storage/piece/PieceSelector.h"
#include "storage/piece/piece_ranges.h"

namespace korvo {

namespace {

void setUpDht(DownloadEngine& engine, int family)
{
  // The two kinds of command go to different queues of the engine, so they must not be mixed up
  // here.
  DHTSetup::Commands commands = DHTSetup::setup(engine, family);
  engine.addCommand(std::move(commands.normal));
  for (auto& command : commands.routine) {
    engine.addRoutineCommand(std::move(command));
  }
}

/// False if the options allow no DHT.
bool joinDht(const TorrentAttribute& torrent, const Option& option, DownloadEngine& engine)
{
  const bool ipv4 = option.getAsBool(PREF_ENABLE_DHT);
  // The download's own options can ask for DHT over IPv6, but the engine-wide option that disables
  // IPv6 overrules them.
  const bool ipv6 =
      option.getAsBool(PREF_ENABLE_DHT6) && !engine.getOption().getAsBool(PREF_DISABLE_IPV6);
  if (!ipv4 && !ipv6) {
    return false;
  }
  if (ipv4) {
    setUpDht(engine, AF_INET);
  }
  if (ipv6) {
    setUpDht(engine, AF_INET6);
  }
  // The nodes named in a private torrent are not passed on, though the DHT itself has been set up
  // above all the same.
  if (!torrent.privateTorrent && !torrent.nodes.empty()) {
    for (const int family : {AF_INET, AF_INET6}) {
      // A family that has no DHT in the registry is skipped. This can be the case for one family
      // when the options allow only the other.
      if (auto dht = DHTRegistry::get(family)) {
        engine.addCommand(std::make_unique<DHTEntryPointNameResolveCommand>(
            engine.newCUID(), engine, std::move(dht), torrent.nodes));
      }
    }
  }
  // Says that the options allow a DHT, not that it has been reached.
  return true;
}

} // namespace

bool RequestGroup::hasTorrentMetadata() const
{
  // False for a download that is no torrent and for a magnet link whose metadata has yet to
  // arrive. p2pInvolved() goes first, so that torrent attributes are not looked up where there are
  // none.
  return p2pInvolved() && !bittorrent::getTorrentAttrs(*downloadContext_)->metadata.empty();
}

std::string RequestGroup::getInfoHash() const
{
  return p2pInvolved() ? bittorrent::getInfoHash(*downloadContext_) : std::string();
}

void RequestGroup::startTorrent(Commands& commands, DownloadEngine& engine)
{
  const TorrentAttribute& torrent = *bittorrent::getTorrentAttrs(*downloadContext_);
  if (option_->getAsBool(PREF_DRY_RUN)) {
    throw DownloadFailureException("Cancel BitTorrent download in dry-run context.");
  }
  // Must come before registerTorrent(), or the search would find this very download. Refusing here
  // also means that there is nothing to unregister.
  if (engine.getBtRegistry().getDownloadContext(torrent.infoHash)) {
    throw DownloadFailureException(fmt("InfoHash %s is already registered.",
                                       bittorrent::getInfoHashString(*downloadContext_).c_str()),
                                   error_code::DUPLICATE_INFO_HASH);
  }

  // A magnet link first downloads its metadata. It has no files to open or check yet, so this
  // branch goes straight on to the download.
  if (!hasTorrentMetadata()) {
    // The piece storage comes first because registerTorrent() hands it to the peer storage, the
    // announcer and the registry.
    initPieceStorage();
    registerTorrent(progressInfoFile_, engine);
    // Without DHT the start still goes on; the user just gets a notice.
    if (!joinDht(torrent, *option_, engine)) {
      KV_LOG_NOTICE(_("For BitTorrent Magnet URI, enabling DHT is strongly recommended. See "
                      "--enable-dht option."));
    }
    BtCheckIntegrityEntry(*this).onDownloadIncomplete(commands, engine);
    return;
  }

  initStorageOfAllFiles();
  const auto controlFile =
      std::make_shared<DefaultBtProgressInfoFile>(downloadContext_, pieceStorage_, *option_);
  // Set before the control file is shared with the registry and used to open the files.
  controlFile->setInfoHash(torrent.infoHash);
  registerTorrent(controlFile, engine);
  joinDht(torrent, *option_, engine);
  // Needs the storage from initStorageOfAllFiles(). It can also mark the pieces done, which the
  // test of downloadFinished() below depends on.
  openTorrentFiles(controlFile);
  // btRuntime_ is set by registerTorrent(). The value is read after the files have been opened
  // with this control file, not when it was made.
  btRuntime_->setUploadLengthAtStartup(controlFile->getUploadLengthAtStartup());

  auto entry = std::make_unique<BtCheckIntegrityEntry>(*this);
  // Skips the integrity check and goes on as a finished download. If pieces are still lacking, the
  // option has no effect here and the entry takes the normal way.
  if (option_->getAsBool(PREF_BT_SEED_UNVERIFIED) && downloadFinished()) {
    entry->onDownloadFinished(commands, engine);
  } else {
    processCheckIntegrityEntry(commands, std::move(entry), engine);
  }
}

void RequestGroup::registerTorrent(const std::shared_ptr<BtProgressInfoFile>& controlFile,
                                   DownloadEngine& engine)
{
  const auto runtime = std::make_shared<BtRuntime>();
  runtime->setMaxPeers(option_->getAsInt(PREF_BT_MAX_PEERS));
  const auto peers = std::make_shared<DefaultPeerStorage>(pieceStorage_);
  // The announcer shares the runtime and the peer storage with the registry entry, so both have to
  // exist before it.
  const auto announce = std::make_shared<DefaultBtAnnounce>(*downloadContext_, *option_, runtime,
                                                            pieceStorage_, peers);
  announce->setUserInterval(std::chrono::seconds(option_->getAsInt(PREF_BT_TRACKER_INTERVAL)));
  announce->shuffleAnnounce();

  // A group is registered once at a time; unregisterTorrent() has to come before the next start.
  assert(engine.getBtRegistry().get(getGID()) == nullptr);
  engine.getBtRegistry().put(
      getGID(), {downloadContext_, pieceStorage_, peers, announce, runtime, controlFile});
  // Plain pointers, which own nothing. The objects are kept alive by the registry entry, so
  // unregisterTorrent() clears both pointers when it removes that entry.
  btRuntime_ = runtime.get();
  peerStorage_ = peers.get();
}

void RequestGroup::unregisterTorrent(DownloadEngine& engine)
{
  // Ends the commands that do not count as the group's, also after a start that failed half-way.
  setTorrentHalt(true);
  // The halt above has to come first, since it reaches the runtime through btRuntime_, which is
  // null from here on.
  engine.getBtRegistry().remove(getGID());
  btRuntime_ = nullptr;
  peerStorage_ = nullptr;
}

void RequestGroup::openTorrentFiles(const std::shared_ptr<BtProgressInfoFile>& controlFile)
{
  removeDefunctControlFile(*controlFile);
  DiskAdaptor& disk = *pieceStorage_->getDiskAdaptor();
  // Both tests are needed: the sum can be right while one file is too long and another too short,
  // and such files have to be written to.
  if (const int64_t size = disk.size();
      size == downloadContext_->getTotalLength() && !downloadContext_->hasOversizedFile()) {
    // Complete files can be seeded from a medium that is not writable.
    disk.enableReadOnly();
  } else {
    KV_LOG_DEBUG("File size not match. File is opened in writable mode. Expected:%ld Actual:%ld",
                 downloadContext_->getTotalLength(), size);
  }
  const bool trusted = option_->getAsBool(PREF_BT_SEED_UNVERIFIED);
  const bool unknownFiles =
      openAllFiles(controlFile, trusted || option_->getAsBool(PREF_CHECK_INTEGRITY) ||
                                    option_->getAsBool(PREF_ALLOW_OVERWRITE));
  // Files whose state no control file tells are taken as complete on the user's word.
  // startTorrent() then finds the download finished and seeds without a check.
  if (unknownFiles && trusted) {
    pieceStorage_->markAllPiecesDone();
  }
}

void RequestGroup::prepareTorrentStorage(DefaultPieceStorage& storage)
{
  const FileEntries& files = downloadContext_->getFileEntries();
  // This selector has to be in place before the priority selector below, which wraps whatever
  // selector is set at that moment.
  if (downloadContext_->hasUrisForRequestedFiles()) {
    KV_LOG_DEBUG("Using LongestSequencePieceSelector");
    storage.setPieceSelector(std::make_unique<LongestSequencePieceSelector>());
  }
  if (option_->defined(PREF_BT_PRIORITIZE_PIECE)) {
    auto indexes = util::parsePrioritizePieceRange(option_->get(PREF_BT_PRIORITIZE_PIECE), files,
                                                   downloadContext_->getPieceLength());
    // If the option names no piece of these files, the selector stays as it is.
    if (!indexes.empty()) {
      // Puts the priority pieces in random order among themselves; they still form one group ahead
      // of the wrapped selector.
      std::shuffle(indexes.begin(), indexes.end(), SimpleRandomizer::getInstance());
      // popPieceSelector() takes the present selector out of the storage, so that the new one can
      // own it and be set in its place.
      auto selector = std::make_unique<PriorityPieceSelector>(storage.popPieceSelector());
      selector->setPriorityPieces(std::move(indexes));
      storage.setPieceSelector(std::move(selector));
    }
  }
  if (hasTorrentMetadata()) {
    // Not set for a magnet link, whose storage holds just the metadata: finishing that is not the
    // completion of the torrent. The handler captures this, so the storage must not call it once
    // the group is gone.
    storage.setDownloadFinishedHandler([this] { onTorrentComplete(); });
  }
}

void RequestGroup::onTorrentComplete()
{
  util::executeHookByOptName(*this, *option_, PREF_ON_BT_DOWNLOAD_COMPLETE);
  Notifier::notifyDownloadEvent(EVENT_ON_BT_DOWNLOAD_COMPLETE, *this);
  enableSeedOnly();
}

void RequestGroup::reportShareRatio() const
{
  // The upload counts earlier runs too. With 150 bytes uploaded and 100 completed the ratio is
  // 1.5; with nothing completed it is given as 0.0 instead of dividing by zero.
  const int64_t uploaded = calculateStat().allTimeUploadLength;
  const int64_t completed = getCompletedLength();
  KV_LOG_NOTICE(_("Your share ratio was %.1f, uploaded/downloaded=%sB/%sB"),
                completed == 0 ? 0.0
                               : static_cast<double>(uploaded) / static_cast<double>(completed),
                util::abbrevSize(uploaded).c_str(), util::abbrevSize(completed).c_str());
}

void RequestGroup::setTorrentHalt(bool halt)
{
  // Null before registration and after unregisterTorrent(), which itself calls this when a start
  // failed before the torrent was registered.
  if (btRuntime_ != nullptr) {
    btRuntime_->setHalt(halt);
  }
}

int RequestGroup::getNumPeerConnection() const
{
  return btRuntime_ != nullptr ? btRuntime_->getConnections() : 0;
}

int64_t RequestGroup::getUploadLengthAtStartup() const
{
  // To be called only while the torrent is registered, as btRuntime_ is null otherwise.
  return btRuntime_->getUploadLengthAtStartup();
}

void RequestGroup::setMaxPeers(int maxPeers)
{
  // changeOption() calls this for downloads of any kind, so a missing runtime is normal. A later
  // start takes the number from the options in registerTorrent().
  if (btRuntime_ != nullptr) {
    btRuntime_->setMaxPeers(maxPeers);
  }
}

} // namespace korvo
