/*
 * Works out whether a stop, a completion or a regular announce is due, and describes it either as
 * an HTTP URL or as a UDP request. Both builders first run adjustAnnounceList(), which moves the
 * tracker list to a fitting tier and stores the event there, so asking for an announce changes
 * state. Between announceStart() and the success or failure, inFlight_ keeps every kind of
 * announce from being ready. Replies update the intervals and, for HTTP, the tracker id, and pass
 * their peers to the peer storage. The wait for the next regular announce starts in
 * resetAnnounce(), not when a reply is processed.
 */
#include "bittorrent/tracker/DefaultBtAnnounce.h"

#include <sys/socket.h>

#include <algorithm>
#include <limits>

#include "bittorrent/bittorrent_helper.h"
#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/swarm/BtRuntime.h"
#include "bittorrent/swarm/PeerStorage.h"
#include "bittorrent/tracker/UDPTrackerRequest.h"
#include "core/Exception.h"
#include "core/address/address.h"
#include "core/arithmetic.h"
#include "core/crypto/random.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"
#include "core/uri/uri_split.h"
#include "core/value/ValueBase.h"
#include "core/value/bencode2.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

namespace {

constexpr int NUM_PEERS_WANTED = 50;
/// The end of the peer id, which is random, serves as the key.
constexpr size_t KEY_LENGTH = 8;

bool hasQuery(std::string_view uri)
{
  // A URI that does not parse counts as having no query.
  const auto parts = uri_split(uri);
  return parts && parts->fields[URI_FIELD_QUERY].length > 0;
}

UDPTrackerEvent toUDPTrackerEvent(AnnounceTier::AnnounceEvent event)
{
  switch (event) {
  case AnnounceTier::ANNOUNCE_START:
  case AnnounceTier::ANNOUNCE_START_COMPLETE:
    return UDPT_EVENT_STARTED;
  case AnnounceTier::ANNOUNCE_STOP:
    return UDPT_EVENT_STOPPED;
  case AnnounceTier::ANNOUNCE_COMPLETE:
    return UDPT_EVENT_COMPLETED;
  default:
    return UDPT_EVENT_NONE;
  }
}

std::optional<int64_t> getAtLeast(const Dict& reply, std::string_view key, int64_t minimum)
{
  const auto* value = downcast<Integer>(reply.get(key));
  // A value of another type or below the minimum is treated like a missing one: an interval of 0,
  // read with a minimum of 1, gives nullopt.
  return value != nullptr && value->i() >= minimum ? std::optional(value->i()) : std::nullopt;
}

} // namespace

DefaultBtAnnounce::DefaultBtAnnounce(DownloadContext& context, const Option& option,
                                     std::shared_ptr<BtRuntime> btRuntime,
                                     std::shared_ptr<PieceStorage> pieceStorage,
                                     std::shared_ptr<PeerStorage> peerStorage)
    : context_(context), option_(option), btRuntime_(std::move(btRuntime)),
      pieceStorage_(std::move(pieceStorage)), peerStorage_(std::move(peerStorage)),
      announceList_(bittorrent::getTorrentAttrs(context)->announceList)
{}

bool DefaultBtAnnounce::isAnnounceReady() const
{
  return isStoppedAnnounceReady() || isCompletedAnnounceReady() || isDefaultAnnounceReady();
}

bool DefaultBtAnnounce::isStoppedAnnounceReady() const
{
  // Neither this nor the completed announce looks at the interval, so both are due at once. A
  // finished walk does not block them either, because moveToTier() can search on from past the
  // last tier.
  return !inFlight_ && btRuntime_->isHalt() && announceList_.countStoppedAllowedTier() != 0;
}

bool DefaultBtAnnounce::isCompletedAnnounceReady() const
{
  return !inFlight_ && pieceStorage_->allDownloadFinished() &&
         announceList_.countCompletedAllowedTier() != 0;
}

bool DefaultBtAnnounce::isDefaultAnnounceReady() const
{
  if (inFlight_ || announceList_.allTiersFailed()) {
    return false;
  }
  // Compared in seconds: a tracker's interval need not fit into nanoseconds.
  const auto wait = userInterval_.count() != 0 ? userInterval_ : minInterval_;
  // The wait is a whole number of seconds, so rounding down loses nothing: after 119.9 s the floor
  // is 119, and a wait of 120 goes on. A nonzero user interval replaces the tracker's even when it
  // is shorter.
  return !prevAnnounce_ ||
         std::chrono::floor<std::chrono::seconds>(prevAnnounce_->elapsed()) >= wait;
}

bool DefaultBtAnnounce::noMoreAnnounce() const
{
  return !inFlight_ && btRuntime_->isHalt() && announceList_.countStoppedAllowedTier() == 0;
}

bool DefaultBtAnnounce::adjustAnnounceList()
{
  // The stop comes before the completion. A tier at ANNOUNCE_INTERVAL accepts both, and once it is
  // set to ANNOUNCE_STOP it no longer accepts a completion, so a halted torrent that has all its
  // data sends just the stop.
  if (isStoppedAnnounceReady()) {
    // The move must be skipped when the current tier already fits, since it goes back to the
    // tier's first tracker. After that tracker had failed, an unconditional move would pick it
    // again and the second would not get its turn.
    if (!announceList_.currentTierAcceptsStoppedEvent()) {
      announceList_.moveToStoppedAllowedTier();
    }
    // Setting the event here can be repeated without harm: a tier at ANNOUNCE_STOP still accepts a
    // stop, so a second call before announceStart() chooses the same tracker and event.
    announceList_.setEvent(AnnounceTier::ANNOUNCE_STOP);
    return true;
  }
  if (isCompletedAnnounceReady()) {
    if (!announceList_.currentTierAcceptsCompletedEvent()) {
      announceList_.moveToCompletedAllowedTier();
    }
    announceList_.setEvent(AnnounceTier::ANNOUNCE_COMPLETE);
    return true;
  }
  if (!isDefaultAnnounceReady()) {
    return false;
  }
  // A tracker is told "completed" only if it has known us as a leecher.
  if (pieceStorage_->allDownloadFinished() &&
      announceList_.getEvent() == AnnounceTier::ANNOUNCE_START) {
    // This event is still sent as "started", but an answer leads from it to
    // ANNOUNCE_INTERVAL_SEEDING, which does not accept a completion. From ANNOUNCE_START the tier
    // would go to ANNOUNCE_INTERVAL, and a "completed" would follow.
    announceList_.setEvent(AnnounceTier::ANNOUNCE_START_COMPLETE);
  }
  return true;
}

int DefaultBtAnnounce::numWant() const noexcept
{
  return btRuntime_->wantsPeers() ? NUM_PEERS_WANTED : 0;
}

int64_t DefaultBtAnnounce::bytesLeft() const
{
  return pieceStorage_->getTotalLength() - pieceStorage_->getCompletedLength();
}

std::string DefaultBtAnnounce::getAnnounceUrl()
{
  if (!adjustAnnounceList()) {
    return {};
  }
  const std::string_view peerId = bittorrent::getStaticPeerId();
  const NetStat& stat = context_.getNetStat();

  std::string url(announceList_.getAnnounce());
  char separator = hasQuery(url) ? '&' : '?';
  const auto add = [&](std::string_view name, std::string_view value) {
    // The first parameter takes the separator chosen above and later ones take '&': "/announce"
    // becomes "/announce?info_hash=...&peer_id=...", while an existing query is continued with
    // '&'.
    url.append(1, std::exchange(separator, '&')).append(name).append("=").append(value);
  };
  add("info_hash", util::percentEncode(bittorrent::getInfoHash(context_)));
  add("peer_id", util::percentEncode(peerId));
  add("uploaded", std::to_string(stat.getSessionUploadLength()));
  add("downloaded", std::to_string(stat.getSessionDownloadLength()));
  add("left", std::to_string(bytesLeft()));
  add("compact", "1");
  add("key", util::percentEncode(peerId.substr(PEER_ID_LENGTH - KEY_LENGTH)));
  add("numwant", std::to_string(numWant()));
  add("no_peer_id", "1");
  if (tcpPort_ != 0) {
    add("port", std::to_string(tcpPort_));
  }
  // A regular announce has no event string, and the parameter is then left out altogether.
  if (const auto event = announceList_.getEventString(); !event.empty()) {
    add("event", event);
  }
  if (!trackerId_.empty()) {
    add("trackerid", util::percentEncode(trackerId_));
  }
  const bool cryptoRequired =
      option_.getAsBool(PREF_BT_FORCE_ENCRYPTION) || option_.getAsBool(PREF_BT_REQUIRE_CRYPTO);
  add(cryptoRequired ? "requirecrypto" : "supportcrypto", "1");
  if (!option_.blank(PREF_BT_EXTERNAL_IP)) {
    add("ip", option_.get(PREF_BT_EXTERNAL_IP));
  }
  return url;
}

std::shared_ptr<UDPTrackerRequest>
DefaultBtAnnounce::createUDPTrackerRequest(const std::string& remoteAddr, uint16_t remotePort)
{
  if (!adjustAnnounceList()) {
    return nullptr;
  }
  const NetStat& stat = context_.getNetStat();
  auto request = std::make_shared<UDPTrackerRequest>();
  request->remoteAddr = remoteAddr;
  request->remotePort = remotePort;
  request->action = UDPT_ACTION_ANNOUNCE;
  request->infohash = bittorrent::getInfoHash(context_);
  request->peerId = bittorrent::getStaticPeerId();
  request->downloaded = stat.getSessionDownloadLength();
  request->left = bytesLeft();
  request->uploaded = stat.getSessionUploadLength();
  request->event = toUDPTrackerEvent(announceList_.getEvent());
  if (const auto ip = net::getBinAddr(option_.get(PREF_BT_EXTERNAL_IP));
      ip && ip->family() == AF_INET) {
    request->ip = loadBigEndian<uint32_t>(ip->bytes());
  }
  // Unlike the key in the HTTP URL, which is cut from the peer id, this one is drawn anew for each
  // request.
  request->key = static_cast<uint32_t>(
      SimpleRandomizer::getInstance().getRandomNumber(std::numeric_limits<int32_t>::max()));
  request->numWant = numWant();
  request->port = tcpPort_;
  return request;
}

void DefaultBtAnnounce::announceStart()
{
  inFlight_ = true;
}

void DefaultBtAnnounce::announceSuccess()
{
  inFlight_ = false;
  announceList_.announceSuccess();
}

void DefaultBtAnnounce::announceFailure()
{
  // prevAnnounce_ is left alone, so the wait does not start over and the next tracker can be tried
  // at once.
  inFlight_ = false;
  announceList_.announceFailure();
}

bool DefaultBtAnnounce::isAllAnnounceFailed() const
{
  return announceList_.allTiersFailed();
}

void DefaultBtAnnounce::resetAnnounce()
{
  prevAnnounce_ = global::wallclock();
  announceList_.resetTier();
}

void DefaultBtAnnounce::processAnnounceResponse(std::string_view reply)
{
  KV_LOG_DEBUG("Now processing tracker response.");
  const auto decoded = bencode2::decode(reply);
  const auto* dict = downcast<Dict>(decoded);
  if (dict == nullptr) {
    throw DlAbortEx(_("Tracker returned null data."));
  }
  // The checks that throw come before the first assignment to a member, so a refused reply leaves
  // the tracker id and the intervals as they were.
  if (const auto* failure = downcast<String>(dict->get(FAILURE_REASON))) {
    throw DlAbortEx(fmt(_("Tracker returned failure reason: %s"), failure->s().c_str()));
  }
  if (const auto* warning = downcast<String>(dict->get(WARNING_MESSAGE))) {
    KV_LOG_WARN(_("Tracker returned warning message: %s"), warning->s().c_str());
  }
  // A reply without an id leaves the earlier one in place, and later URLs go on sending it.
  if (const auto* id = downcast<String>(dict->get(TRACKER_ID))) {
    trackerId_ = id->s();
    KV_LOG_DEBUG("Tracker ID:%s", trackerId_.c_str());
  }
  readIntervals(*dict);
  if (const auto seeders = getAtLeast(*dict, COMPLETE, 0)) {
    KV_LOG_DEBUG("Complete:%d", saturatingCast<int>(*seeders));
  }
  if (const auto leechers = getAtLeast(*dict, INCOMPLETE, 0)) {
    KV_LOG_DEBUG("Incomplete:%d", saturatingCast<int>(*leechers));
  }
  if (const auto* peers = dict->get(PEERS)) {
    addPeers(*peers, AF_INET);
  } else {
    KV_LOG_INFO(_("No peer list received."));
  }
  if (const auto* peers = dict->get(PEERS6)) {
    addPeers(*peers, AF_INET6);
  } else {
    KV_LOG_INFO("No peers6 received.");
  }
}

void DefaultBtAnnounce::readIntervals(const Dict& reply)
{
  if (const auto seconds = getAtLeast(reply, INTERVAL, 1)) {
    interval_ = std::chrono::seconds(*seconds);
    KV_LOG_DEBUG("Interval:%ld", *seconds);
  }
  // The minimum falls back to the regular interval and may not exceed it. With an interval of
  // 1800, a minimum of 900 is kept, one of 3600 becomes 1800, and a missing one gives 1800. This
  // also replaces a value set by overrideMinInterval().
  minInterval_ = interval_;
  if (const auto seconds = getAtLeast(reply, MIN_INTERVAL, 1)) {
    minInterval_ = std::min(std::chrono::seconds(*seconds), interval_);
    KV_LOG_DEBUG("Min interval:%ld", *seconds);
  }
}

void DefaultBtAnnounce::addPeers(const ValueBase& peerData, int family)
{
  if (!btRuntime_->wantsPeers()) {
    return;
  }
  // A reply may list millions. Those that a full store would only log as refused are not built.
  constexpr size_t BATCH_SIZE = 256;
  const bool logsEveryPeer = LogFactory::getInstance().levelEnabled(Logger::DEBUG);
  std::vector<std::shared_ptr<Peer>> batch;
  bittorrent::forEachPeer(&peerData, family, [&](std::shared_ptr<Peer> peer) {
    batch.push_back(std::move(peer));
    if (logsEveryPeer || batch.size() < BATCH_SIZE) {
      return true;
    }
    // The exchange leaves an empty batch behind, so the call after the loop adds just the
    // remainder: 600 peers go in as 256, 256 and 88, if the storage does not fill up first. With
    // debug logging they all go in at once, so that each can be logged.
    peerStorage_->addPeer(std::exchange(batch, {}));
    return !peerStorage_->isFull();
  });
  peerStorage_->addPeer(batch);
}

void DefaultBtAnnounce::processUDPTrackerResponse(const UDPTrackerRequest& request)
{
  // value() throws if the request holds no reply.
  const UDPTrackerReply& reply = request.reply.value();
  KV_LOG_DEBUG("Now processing UDP tracker response.");
  // A UDP reply has a single interval, which serves as both. Zero or a negative number keeps the
  // earlier values.
  if (reply.interval > 0) {
    interval_ = minInterval_ = std::chrono::seconds(reply.interval);
    KV_LOG_DEBUG("Min interval:%ld", minInterval_.count());
  }
  KV_LOG_DEBUG("Complete:%d", reply.seeders);
  KV_LOG_DEBUG("Incomplete:%d", reply.leechers);
  if (!btRuntime_->wantsPeers()) {
    return;
  }
  const bool logsEveryPeer = LogFactory::getInstance().levelEnabled(Logger::DEBUG);
  for (const auto& [addr, port] : reply.peers) {
    if (peerStorage_->isFull() && !logsEveryPeer) {
      break;
    }
    peerStorage_->addPeer(std::make_shared<Peer>(addr, port));
  }
}

void DefaultBtAnnounce::shuffleAnnounce()
{
  announceList_.shuffle();
}

void DefaultBtAnnounce::overrideMinInterval(std::chrono::seconds interval)
{
  // This has no effect on the wait while a user interval is set, as isDefaultAnnounceReady()
  // prefers that one.
  minInterval_ = interval;
}

void DefaultBtAnnounce::setTcpPort(uint16_t port)
{
  tcpPort_ = port;
}

} // namespace korvo
