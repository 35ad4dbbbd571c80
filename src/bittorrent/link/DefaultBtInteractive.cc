/*
 * Runs the conversation with one peer, one non-blocking turn at a time. The constructor wires the
 * message factories, dispatcher and trackers together through link_, which they share, and fixes
 * whether the connection fetches metadata or exchanges pieces. Each turn reads a limited number of
 * messages, lets them act on the shared state, then queues whatever that state calls for and sends
 * it. The handshake must be accepted before the opening messages, and these come before the turns.
 * cancelAllPiece() hands back unfinished work at the end, while the destructor withdraws the
 * peer's pieces from the statistics.
 */
#include "bittorrent/link/DefaultBtInteractive.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "bittorrent/extension/HandshakeExtensionMessage.h"
#include "bittorrent/extension/UTPexExtensionMessage.h"
#include "bittorrent/link/PeerConnection.h"
#include "bittorrent/message/BtHandshakeMessage.h"
#include "bittorrent/message/BtMessages.h"
#include "bittorrent/message/BtPieceMessage.h"
#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/peer/Peer.h"
#include "bittorrent/swarm/PeerStorage.h"
#include "core/Exception.h"
#include "core/bitfield.h"
#include "core/log/log.h"
#include "core/text/fmt.h"
#include "dht/DHTInstance.h"
#include "dht/DHTRegistry.h"
#include "dht/routing/DHTNode.h"
#include "engine/group/RequestGroup.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/model/DownloadContext.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

using namespace std::chrono_literals;

namespace {

// These are the IDs that we choose and announce in the extension handshake (BEP 10), for the peer
// to use towards us. Messages to the peer carry the IDs that it has announced itself.
constexpr uint8_t OUR_UT_PEX_ID = 8;
constexpr uint8_t OUR_UT_METADATA_ID = 9;

constexpr size_t ALLOWED_FAST_SET_SIZE = 10;
constexpr size_t MAX_PIPELINE_DEPTH = 256;
constexpr std::chrono::seconds IDLE_LIMIT_WITH_INTEREST{60};
constexpr std::chrono::seconds IDLE_LIMIT_WITHOUT_INTEREST{30};

// On the wire.
constexpr size_t HAVE_MESSAGE_LENGTH = 9;
// Four bytes of length prefix and one of message ID. A have message adds a piece index of four
// bytes, which makes nine.
constexpr size_t BITFIELD_HEADER_LENGTH = 5;

/// Restarts the timer when the interval has passed.
bool isDue(Timer& timer, std::chrono::seconds interval) noexcept
{
  if (timer.elapsed() < interval) {
    return false;
  }
  // Counts from now and not from the missed deadline, so a late turn is not followed by a burst of
  // catching up.
  timer = global::wallclock();
  return true;
}

[[noreturn]] void failForFlooding()
{
  throw DlAbortEx(_("Flooding detected."));
}

} // namespace

// link_ binds a reference to *connection_, so connection_ has to be declared before it. The
// pointers to the other members are set in the body, when all members exist.
DefaultBtInteractive::DefaultBtInteractive(cuid_t cuid, Peer& peer, const TorrentRefs& torrent,
                                           std::unique_ptr<PeerConnection> connection,
                                           uint16_t tcpPort)
    : connection_(std::move(connection)), link_{.cuid = cuid,
                                                .peer = peer,
                                                .group = torrent.group,
                                                .downloadContext =
                                                    *torrent.group.getDownloadContext(),
                                                .pieceStorage = *torrent.pieceStorage,
                                                .peerStorage = *torrent.peerStorage,
                                                .connection = *connection_},
      dispatcher_(link_, std::chrono::seconds(
                             torrent.group.getOption()->getAsInt(PREF_BT_REQUEST_TIMEOUT))),
      tcpPort_(tcpPort),
      keepAliveInterval_(torrent.group.getOption()->getAsInt(PREF_BT_KEEP_ALIVE_INTERVAL))
{
  const DownloadContext& context = link_.downloadContext;
  const TorrentAttribute& attrs = *bittorrent::getTorrentAttrs(context);
  // Empty metadata marks a magnet link. The flag later selects between fetchMetadata() and
  // exchangePieces(), and guards each use of the torrent's real pieces.
  link_.metadataFetchMode = attrs.metadata.empty();
  link_.messageFactory = &messageFactory_;
  link_.dispatcher = &dispatcher_;
  link_.requestFactory = &requestFactory_;
  link_.extensionFactory = &extensionFactory_;
  link_.metadataTracker = link_.metadataFetchMode ? &metadataTracker_ : nullptr;

  extensions_.setExtensionMessageID(UT_METADATA, OUR_UT_METADATA_ID);
  // A private torrent (BEP 27) learns of peers from its trackers only.
  if (!peer.isLocalPeer() && (link_.metadataFetchMode || !attrs.privateTorrent)) {
    // The private flag is part of the metadata, so it cannot be known while that is still being
    // fetched; discovery is then allowed.
    enablePeerDiscovery();
  }
  // Makes room for a whole bitfield message: 1000 pieces take 125 bytes, 130 with the header.
  connection_->reserveBuffer(BITFIELD_HEADER_LENGTH + bitfield::byteCount(context.getNumPieces()));
  peer.allocateSessionResource(context.getPieceLength(), context.getTotalLength());
  peer.setBtMessageDispatcher(&dispatcher_);
}

DefaultBtInteractive::~DefaultBtInteractive()
{
  // The peer's bitfield must be subtracted before its session resource is released. A connection
  // that only fetched metadata leaves the statistics alone.
  if (!link_.metadataFetchMode && link_.peer.getCompletedLength() > 0) {
    link_.pieceStorage.subtractPieceStats(link_.peer.getBitfield());
  }
  link_.peer.releaseSessionResource();
}

void DefaultBtInteractive::enablePeerDiscovery()
{
  // Without the option no ID is registered, so our extension handshake does not offer peer
  // exchange.
  utPexEnabled_ = link_.group.getOption()->getAsBool(PREF_ENABLE_PEER_EXCHANGE);
  if (utPexEnabled_) {
    extensions_.setExtensionMessageID(UT_PEX, OUR_UT_PEX_ID);
  }
  // Without a DHT for the peer's address family the port stays unset, and no port message is sent.
  if (const auto dht = DHTRegistry::get(link_.getPeerFamily())) {
    link_.dhtPort = dht->getLocalNode()->getPort();
  }
}

bool DefaultBtInteractive::acceptHandshake(bool quickReply)
{
  // Null means that the handshake is still incomplete, so the caller has to try again later.
  const auto handshake = receiver_.receiveHandshake(quickReply);
  if (!handshake) {
    return false;
  }
  // Must come before setPeerId(): afterwards this peer, if listed as active, would match its own
  // ID.
  checkPeerId(handshake->getPeerId());
  Peer& peer = link_.peer;
  peer.setPeerId(handshake->getPeerId());
  if (handshake->isFastExtensionSupported()) {
    peer.setFastExtensionEnabled(true);
    KV_LOG_INFO("CUID#%ld - Fast extension enabled.", link_.cuid);
  }
  if (handshake->isExtendedMessagingEnabled()) {
    peer.setExtendedMessagingEnabled(true);
    KV_LOG_INFO("CUID#%ld - Extended Messaging enabled.", link_.cuid);
  }
  if (handshake->isDHTEnabled()) {
    peer.setDHTEnabled(true);
    KV_LOG_INFO("CUID#%ld - The peer is DHT-enabled.", link_.cuid);
  }
  logReceived(*handshake);
  return true;
}

void DefaultBtInteractive::checkPeerId(std::string_view peerId) const
{
  // Our own ID coming back means that we have connected to ourselves.
  if (peerId == bittorrent::getStaticPeerId()) {
    throw DlAbortEx(fmt("CUID#%ld - Drop connection from the same Peer ID", link_.cuid));
  }
  // Inactive peers are passed over, so the ID left from an ended connection does not keep the peer
  // from returning.
  if (std::ranges::any_of(link_.peerStorage.getUsedPeers(), [&](const auto& peer) {
        return peer->isActive() && peer->getPeerId() == peerId;
      })) {
    throw DlAbortEx(fmt("CUID#%ld - Same Peer ID has been already seen.", link_.cuid));
  }
}

void DefaultBtInteractive::doPostHandshakeProcessing()
{
  // Both start afresh here, so that the time spent on the handshake does not count.
  keepAliveTimer_ = global::wallclock();
  floodingStat_.restart();

  const Peer& peer = link_.peer;
  if (peer.isExtendedMessagingEnabled()) {
    addHandshakeExtendedMessageToQueue();
  }
  // While only the metadata is being fetched, there are no pieces of the torrent itself to
  // announce or to allow.
  if (!link_.metadataFetchMode) {
    addBitfieldMessageToQueue();
  }
  if (peer.isDHTEnabled() && link_.dhtPort) {
    link_.enqueue(messageFactory_.createPortMessage(*link_.dhtPort));
  }
  if (!link_.metadataFetchMode && peer.isFastExtensionEnabled()) {
    addAllowedFastMessageToQueue();
  }
  sendPendingMessage();
}

void DefaultBtInteractive::addHandshakeExtendedMessageToQueue()
{
  // In metadata mode this string is empty, so the announced size is 0.
  const std::string& metadata = bittorrent::getTorrentAttrs(link_.downloadContext)->metadata;
  link_.enqueueExtended(std::make_unique<HandshakeExtensionMessage>(
      link_, HandshakeExtensionMessage::Fields{bittorrent::getStaticPeerAgent(), tcpPort_,
                                               std::ssize(metadata), extensions_}));
}

void DefaultBtInteractive::addBitfieldMessageToQueue()
{
  // The fast extension (BEP 6) has short messages for having everything or nothing. Without it, a
  // peer is told nothing while we have no data, which the protocol permits. checkHave() comes here
  // too when a bitfield is the cheaper announcement.
  const bool fast = link_.peer.isFastExtensionEnabled();
  if (fast && link_.pieceStorage.allDownloadFinished()) {
    link_.enqueue(messageFactory_.createHaveAllMessage());
  } else if (link_.pieceStorage.getCompletedLength() > 0) {
    link_.enqueue(messageFactory_.createBitfieldMessage());
  } else if (fast) {
    link_.enqueue(messageFactory_.createHaveNoneMessage());
  }
}

void DefaultBtInteractive::addAllowedFastMessageToQueue()
{
  const DownloadContext& context = link_.downloadContext;
  // The set depends on the peer's address, the piece count and the info hash, so a peer that
  // reconnects from the same address is allowed the same pieces.
  for (const size_t index :
       bittorrent::computeFastSet(link_.peer.getIPAddress(), context.getNumPieces(),
                                  bittorrent::getInfoHash(context), ALLOWED_FAST_SET_SIZE)) {
    link_.enqueue(messageFactory_.createAllowedFastMessage(index));
  }
}

void DefaultBtInteractive::doInteractionProcessing()
{
  if (link_.metadataFetchMode) {
    fetchMetadata();
  } else {
    exchangePieces();
  }
  // An ID of 0 means that the peer has not offered peer exchange. This is tested before isDue(),
  // which would otherwise restart the timer with nothing sent.
  if (utPexEnabled_ && link_.peer.getExtensionMessageID(UT_PEX) != 0 &&
      isDue(pexTimer_, UTPexExtensionMessage::DEFAULT_INTERVAL)) {
    addPeerExchangeMessage();
  }
  sendPendingMessage();
}

void DefaultBtInteractive::exchangePieces()
{
  // Comes first, so that an idle connection is dropped before more work is put into it.
  checkActiveInteraction();
  if (isDue(perSecTimer_, 1s)) {
    dispatcher_.checkRequestSlotAndDoNecessaryThing();
    connection_->releaseSpareFrames();
  }
  // Counted after the timed-out slots are gone, or adaptPipelineDepth() would take them for
  // answers.
  const size_t outstandingBefore = dispatcher_.countOutstandingRequest();
  receiveMessages();
  adaptPipelineDepth(outstandingBefore);
  detectMessageFlooding();
  decideChoking();
  // Has to follow receiveMessages(), which may change what the peer has, and precede
  // addRequests(), which relies on the interest found here.
  decideInterest();
  checkHave();
  sendKeepAlive();
  // Completed pieces are dropped before addRequests(), so that fillPiece() counts only pieces that
  // still need blocks.
  requestFactory_.removeCompletedPiece();
  if (!link_.pieceStorage.downloadFinished()) {
    addRequests();
  }
}

void DefaultBtInteractive::checkActiveInteraction()
{
  Peer& peer = link_.peer;
  // Interest on either side is enough for the longer limit.
  const bool interest = peer.amInterested() || peer.peerInterested();
  const auto limit = interest ? IDLE_LIMIT_WITH_INTEREST : IDLE_LIMIT_WITHOUT_INTEREST;
  // handleMessage() restarts this timer for requests and blocks only, so a peer cannot hold the
  // connection with keep-alives or have messages.
  if (inactiveTimer_.elapsed() >= limit) {
    peer.setDisconnectedGracefully(true);
    throw DlAbortEx(
        interest
            ? fmt(_("Drop connection because no request/piece messages were exchanged in a "
                    "certain period(%ld seconds)."),
                  limit.count())
            : fmt("Disconnect peer because we are not interested each other after %ld second(s).",
                  limit.count()));
  }
  link_.dropIfBothSeed();
}

void DefaultBtInteractive::receiveMessages()
{
  numReceived_ = 0;
  // Two things end the loop early: the message budget, which keeps one busy peer from taking the
  // whole turn, and the download speed limit. What is left waits for a later turn, and
  // hasBufferedMessage() reports it.
  while (numReceived_ < MAX_MESSAGES_PER_TURN && !isDownloadLimitExceeded(link_.group)) {
    const auto message = receiver_.receiveMessage();
    if (!message) {
      return;
    }
    ++numReceived_;
    handleMessage(*message);
    // Checked after each message and not once a turn, so the queue of answers can exceed the limit
    // only by what a single message adds.
    if (dispatcher_.countWaitingAnswer() > MAX_WAITING_ANSWERS) {
      failForFlooding();
    }
  }
}

void DefaultBtInteractive::handleMessage(BtMessage& message)
{
  logReceived(message);
  // Remembered because doReceivedAction() may change it. Comparing the state, not the message
  // type, means that a repeated choke is not counted as a change. The new state is the opposite of
  // the old, hence !wasChoking below.
  const bool wasChoking = link_.peer.peerChoking();
  message.doReceivedAction();
  if (link_.peer.peerChoking() != wasChoking) {
    floodingStat_.onChokingChanged(!wasChoking);
  } else if (message.getId() == BtKeepAliveMessage::ID) {
    floodingStat_.onKeepAlive();
  } else if (message.getId() == BtRequestMessage::ID || message.getId() == BtPieceMessage::ID) {
    inactiveTimer_ = global::wallclock();
  }
}

void DefaultBtInteractive::logReceived(const BtMessage& message) const
{
  KV_LOG_INFO("CUID#%ld - From: %s:%d %s", link_.cuid, link_.peer.getIPAddress().c_str(),
              link_.peer.getPort(), message.toString().c_str());
}

void DefaultBtInteractive::adaptPipelineDepth(size_t outstandingBefore)
{
  // A peer that answers a quarter of the pipeline within one turn can feed a deeper one.
  const size_t answered = outstandingBefore - dispatcher_.countOutstandingRequest();
  // With a depth of 64, 16 answers in one turn are enough (16 * 4 = 64) and double it to 128; 15
  // are not. Growth stops at 256, and the depth never shrinks here.
  if (!link_.pieceStorage.isEndGame() && answered * 4 >= maxOutstandingRequest_) {
    maxOutstandingRequest_ = std::min(maxOutstandingRequest_ * 2, MAX_PIPELINE_DEPTH);
  }
}

void DefaultBtInteractive::detectMessageFlooding()
{
  if (floodingStat_.detectFlooding()) {
    failForFlooding();
  }
}

void DefaultBtInteractive::decideChoking()
{
  Peer& peer = link_.peer;
  // Acts only when the wanted state differs from the one last announced, so each change sends one
  // message.
  if (peer.shouldBeChoking() == peer.amChoking()) {
    return;
  }
  peer.amChoking(peer.shouldBeChoking());
  if (peer.amChoking()) {
    // Runs before the choke message is queued, so the dispatcher acts only on messages that were
    // queued earlier.
    dispatcher_.doChokingAction();
    link_.enqueue(messageFactory_.createChokeMessage());
  } else {
    link_.enqueue(messageFactory_.createUnchokeMessage());
  }
}

void DefaultBtInteractive::decideInterest()
{
  // Worked out anew each turn, since both our pieces and the peer's may have changed. Only a
  // change is announced.
  const bool interested = link_.pieceStorage.hasMissingPiece(link_.peer);
  if (interested == link_.peer.amInterested()) {
    return;
  }
  link_.peer.amInterested(interested);
  floodingStat_.onInterestChanged(interested);
  if (interested) {
    KV_LOG_DEBUG("CUID#%ld - Interested in the peer", link_.cuid);
    link_.enqueue(messageFactory_.createInterestedMessage());
  } else {
    KV_LOG_DEBUG("CUID#%ld - Not interested in the peer", link_.cuid);
    link_.enqueue(messageFactory_.createNotInterestedMessage());
  }
}

void DefaultBtInteractive::checkHave()
{
  const PieceStorage& storage = link_.pieceStorage;
  std::vector<size_t> indexes;
  // The returned position is passed in again next turn, so that a piece is not announced twice.
  lastHaveIndex_ = storage.getAdvertisedPieceIndexes(indexes, lastHaveIndex_);
  // Picks the shorter form. With a bitfield of 100 bytes its message takes 105, so 11 have
  // messages (99 bytes) go out singly, while 12 (108 bytes) are replaced by the bitfield. With no
  // new pieces, 0 is less than the header alone and nothing is sent.
  if (indexes.size() * HAVE_MESSAGE_LENGTH < BITFIELD_HEADER_LENGTH + storage.getBitfieldLength()) {
    for (const size_t index : indexes) {
      link_.enqueue(messageFactory_.createHaveMessage(index));
    }
  } else {
    addBitfieldMessageToQueue();
  }
}

void DefaultBtInteractive::sendKeepAlive()
{
  // The interval runs from the last keep-alive, whatever else has been sent since.
  if (isDue(keepAliveTimer_, keepAliveInterval_)) {
    link_.enqueue(messageFactory_.createKeepAliveMessage());
    sendPendingMessage();
  }
}

void DefaultBtInteractive::addRequests()
{
  PieceStorage& storage = link_.pieceStorage;
  // The end game belongs to the storage, so it begins for every connection that shares it.
  if (!storage.isEndGame() && !storage.hasMissingUnusedPiece()) {
    storage.enterEndGame();
  }
  // Pieces must be checked out first, because requests are made only for blocks of pieces that
  // this connection holds.
  fillPiece(maxOutstandingRequest_);
  // The test also keeps the unsigned subtraction from wrapping. With a depth of 64 and 50 open
  // requests, at most 14 are added.
  if (const size_t open = dispatcher_.countOutstandingRequest(); open < maxOutstandingRequest_) {
    for (auto& request : requestFactory_.createRequestMessages(maxOutstandingRequest_ - open,
                                                               storage.isEndGame())) {
      link_.enqueue(std::move(request));
    }
  }
}

void DefaultBtInteractive::fillPiece(size_t wantedBlocks)
{
  const Peer& peer = link_.peer;
  // Blocks still missing from the held pieces count towards the goal: if 64 are wanted and 20 are
  // at hand, pieces for 44 more are fetched. A choking peer is left out unless it has the fast
  // extension, since it may then still serve its allowed-fast pieces.
  const size_t heldBlocks = requestFactory_.countMissingBlock();
  // decideInterest() has just established whether the peer has anything that we lack.
  if (!peer.amInterested() || heldBlocks >= wantedBlocks ||
      (peer.peerChoking() && !peer.isFastExtensionEnabled())) {
    return;
  }
  PieceStorage& storage = link_.pieceStorage;
  const size_t lacking = wantedBlocks - heldBlocks;
  // In the end game the held pieces are named, so that the storage does not hand them to this
  // connection again.
  const auto excluded =
      storage.isEndGame() ? requestFactory_.getTargetPieceIndexes() : std::vector<size_t>();
  for (auto& piece : peer.peerChoking()
                         ? storage.getMissingFastPiece(lacking, peer, excluded, link_.cuid)
                         : storage.getMissingPiece(lacking, peer, excluded, link_.cuid)) {
    requestFactory_.addTargetPiece(std::move(piece));
  }
}

void DefaultBtInteractive::addPeerExchangeMessage()
{
  const std::string& address = link_.peer.getIPAddress();
  auto message = std::make_unique<UTPexExtensionMessage>(link_.peerStorage,
                                                         link_.peer.getExtensionMessageID(UT_PEX));
  for (const auto& peer : link_.peerStorage.getUsedPeers()) {
    // The peer is not told about itself. Only addresses are compared, so others behind the same
    // address are left out as well.
    if (!message->freshPeersAreFull() && peer->isActive() && peer->getIPAddress() != address) {
      message->addFreshPeer(peer);
    }
  }
  for (const auto& peer : link_.peerStorage.getDroppedPeers()) {
    if (!message->droppedPeersAreFull() && peer->getIPAddress() != address) {
      message->addDroppedPeer(peer);
    }
  }
  link_.enqueueExtended(std::move(message));
}

void DefaultBtInteractive::fetchMetadata()
{
  sendKeepAlive();
  receiveMessages();
  // Both the peer's ID for metadata messages and the total size have to be known before a piece
  // can be requested. A length of 0 stands for an unknown size.
  if (link_.peer.getExtensionMessageID(UT_METADATA) == 0 ||
      link_.downloadContext.getTotalLength() == 0) {
    return;
  }
  if (metadataTracker_.avail()) {
    // At most one request is made per turn.
    for (auto& request : metadataRequestFactory_.create(1, *link_.group.getPieceStorage())) {
      link_.enqueue(std::move(request));
    }
  }
  if (isDue(perSecTimer_, 1s)) {
    // A piece that was not answered in time is given back, so that it can be requested again.
    for (const size_t index : metadataTracker_.removeTimeoutEntry()) {
      cancelMetadataPiece(index);
    }
  }
}

void DefaultBtInteractive::cancelMetadataPiece(size_t index) const
{
  // Taken from the group at each call and not from link_, whose reference was bound when the
  // connection was made.
  PieceStorage& storage = *link_.group.getPieceStorage();
  storage.cancelPiece(storage.getPiece(index), link_.cuid);
}

void DefaultBtInteractive::cancelAllPiece()
{
  requestFactory_.removeAllTargetPiece();
  // Without a known size no metadata has been requested, so there is nothing to give back.
  if (link_.metadataFetchMode && link_.downloadContext.getTotalLength() > 0) {
    abandonMetadata();
  }
}

void DefaultBtInteractive::abandonMetadata()
{
  for (const size_t index : metadataTracker_.getAllTrackedIndex()) {
    KV_LOG_DEBUG("Cancel metadata: piece=%lu", index);
    cancelMetadataPiece(index);
  }
  // The size is only a claim, which must not outlive the peers that made it. A connected peer that
  // offers the metadata has claimed that very size, or it would have been dropped.
  const auto claimsSize = [this](const auto& peer) {
    // This peer is leaving, so its own claim does not count even if it is still marked active.
    return peer.get() != &link_.peer && peer->isActive() &&
           peer->getExtensionMessageID(UT_METADATA) != 0;
  };
  // If another active peer offers the metadata, the size stays. When the last one goes, it returns
  // to 0 and fetchMetadata() waits for a new claim.
  if (!link_.group.downloadFinished() &&
      std::ranges::none_of(link_.peerStorage.getUsedPeers(), claimsSize)) {
    setMetadataSize(link_.group, 0);
  }
}

// Counts queued messages only; bytes already encoded but not yet written show up in
// isSendingMessageInProgress().
size_t DefaultBtInteractive::countPendingMessage() const
{
  return dispatcher_.countMessageInQueue();
}

bool DefaultBtInteractive::isSendingMessageInProgress() const
{
  return dispatcher_.isSendingInProgress();
}

bool DefaultBtInteractive::hasBufferedMessage() const
{
  return connection_->hasBufferedMessage();
}

size_t DefaultBtInteractive::countOutstandingRequest() const
{
  // The dispatcher tracks requests for blocks, while those for metadata are kept by the tracker.
  return link_.metadataFetchMode ? metadataTracker_.count() : dispatcher_.countOutstandingRequest();
}

} // namespace korvo
