/*
 * Applies what a peer's small protocol messages say to the shared state of its link: choke and
 * interest flags, the peer's bitfield, the piece statistics and the outstanding requests. The
 * handlers for choking, interest, piece announcements, requests and cancels do nothing while
 * metadataFetchMode is set. Have, bitfield and have-all keep the piece statistics in step with the
 * peer's bitfield, then check whether both ends are seeds. A request ends in either a queued piece
 * message or a reject, and a port message introduces the peer to the DHT.
 */
#include "bittorrent/message/BtMessages.h"

#include "bittorrent/link/BtMessageDispatcher.h"
#include "bittorrent/link/BtRequestFactory.h"
#include "bittorrent/message/BtMessageFactory.h"
#include "bittorrent/peer/Peer.h"
#include "bittorrent/swarm/PeerStorage.h"
#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"
#include "dht/DHTInstance.h"
#include "dht/DHTRegistry.h"
#include "dht/routing/DHTNode.h"
#include "dht/routing/DHTRoutingTable.h"
#include "dht/task/DHTTaskFactory.h"
#include "dht/task/DHTTaskQueue.h"
#include "net/socket/SocketBuffer.h"
#include "storage/piece/Piece.h"
#include "storage/piece/PieceStorage.h"

namespace korvo {

namespace {

// Runs first in the have-all, have-none and allowed-fast handlers, so the exception leaves the
// link's state as it was.
void requireFastExtension(const Peer& peer, const BtMessage& message)
{
  if (!peer.isFastExtensionEnabled()) {
    throw DlAbortEx(
        fmt("%s received while fast extension is disabled", message.toString().c_str()));
  }
}

/// Opens a piece to a choked peer only once the peer can have heard of it.
class AllowWhenSent final : public ProgressUpdate {
public:
  AllowWhenSent(Peer& peer, size_t index) noexcept : peer_(peer), index_(index) {}

  void update(size_t /*length*/, bool complete) override
  {
    // Partial progress is ignored. From this point BtRequestMessage::doReceivedAction serves the
    // index even while we choke the peer.
    if (complete) {
      peer_.addAmAllowedIndex(index_);
    }
  }

private:
  Peer& peer_;
  size_t index_;
};

void introduceNode(DHTInstance& dht, const std::string& ipAddress, uint16_t port)
{
  auto node = std::make_shared<DHTNode>();
  node->setIPAddress(ipAddress);
  node->setPort(port);
  DHTTaskQueue& queue = dht.getTaskQueue();
  queue.addImmediateTask(dht.getTaskFactory().createPingTask(std::move(node), 0));
  // With a single bucket the table knows few nodes, so a lookup of our own ID is queued as well to
  // find neighbours. With two or more buckets the ping is enough.
  if (dht.getRoutingTable().getNumBucket() == 1) {
    KV_LOG_INFO("Dispatch node_lookup since too few buckets.");
    queue.addImmediateTask(dht.getTaskFactory().createNodeLookupTask(dht.getLocalNode()->getID()));
  }
}

} // namespace

void BtChokeMessage::doReceivedAction()
{
  if (!link().metadataFetchMode) {
    // The flag is set first, so both doChokedAction calls run with the peer already marked as
    // choking us.
    link().peer.peerChoking(true);
    link().dispatcher->doChokedAction();
    link().requestFactory->doChokedAction();
  }
}

void BtUnchokeMessage::doReceivedAction()
{
  if (!link().metadataFetchMode) {
    link().peer.peerChoking(false);
  }
}

void BtInterestedMessage::doReceivedAction()
{
  if (!link().metadataFetchMode) {
    link().peer.peerInterested(true);
    // A peer that is already unchoked gains nothing from a new choke round, so one is run only
    // while we choke it.
    if (link().peer.amChoking()) {
      link().peerStorage.executeChoke();
    }
  }
}

void BtNotInterestedMessage::doReceivedAction()
{
  if (!link().metadataFetchMode) {
    link().peer.peerInterested(false);
    // The mirror case: the peer holds an unchoke it no longer wants, so the choice is made again.
    if (!link().peer.amChoking()) {
      link().peerStorage.executeChoke();
    }
  }
}

void BtHaveMessage::doReceivedAction()
{
  // A repeated have must stop here, or the same peer would be counted twice for this piece.
  if (link().metadataFetchMode || link().peer.hasPiece(getIndex())) {
    return;
  }
  link().peer.updateBitfield(getIndex(), 1);
  link().pieceStorage.addPieceStats(getIndex());
  link().dropIfBothSeed();
}

std::unique_ptr<BtBitfieldMessage> BtBitfieldMessage::create(PeerLink& link, ByteView frame)
{
  // The 1 is the id byte. A frame of 5 bytes therefore carries a bitfield of 4, which covers up to
  // 32 pieces.
  checkOpenFrame<BtBitfieldMessage>(frame, 1);
  return std::make_unique<BtBitfieldMessage>(link, frame.subspan(1));
}

std::string BtBitfieldMessage::createMessage() const
{
  return bittorrent::createPeerMessageString(1 + bitfield_.size(), ID) + bitfield_;
}

std::string BtBitfieldMessage::toString() const
{
  return "bitfield " + util::toHex(bitfield_);
}

void BtBitfieldMessage::doReceivedAction()
{
  if (link().metadataFetchMode) {
    return;
  }
  // The statistics need both the new and the old bitfield, so this must come before setBitfield
  // overwrites the old one.
  link().pieceStorage.updatePieceStats(getBitfield(), link().peer.getBitfield());
  link().peer.setBitfield(getBitfield());
  link().dropIfBothSeed();
}

void BtRequestMessage::doReceivedAction()
{
  if (link().metadataFetchMode) {
    return;
  }
  const auto [index, begin, length] = getRange();
  const Peer& peer = link().peer;
  // We must hold the piece, and the peer must be unchoked or have the index in its allowed set.
  // Otherwise it gets a reject.
  if (link().pieceStorage.hasPiece(index) &&
      (!peer.amChoking() || peer.isInAmAllowedIndexSet(index))) {
    link().enqueue(link().messageFactory->createPieceMessage(index, begin, length));
  } else {
    link().rejectRequest(index, begin, length);
  }
}

void BtRequestMessage::onQueued()
{
  const auto [index, begin, length] = getRange();
  // The slot is registered on queueing, so a later piece or reject can be matched by index, begin
  // and length. It also keeps the block index, which the wire format does not carry.
  link().dispatcher->addOutstandingRequest(
      {index, begin, length, blockIndex_, link().pieceStorage.getPiece(index)});
}

void BtRequestMessage::onAbortOutstandingRequestEvent(const BtAbortOutstandingRequestEvent& event)
{
  // The event names a whole piece, so the request is dropped whatever its begin.
  if (event.piece->getIndex() == getRange().index) {
    invalidate();
  }
}

void BtCancelMessage::doReceivedAction()
{
  if (!link().metadataFetchMode) {
    const auto [index, begin, length] = getRange();
    link().dispatcher->doCancelSendingPieceAction(index, begin, length);
  }
}

std::unique_ptr<BtPortMessage> BtPortMessage::create(PeerLink& link, ByteView frame)
{
  checkFrame<BtPortMessage>(frame, PAYLOAD_LENGTH);
  return std::make_unique<BtPortMessage>(link, bittorrent::getShortIntParam(frame, 1));
}

std::string BtPortMessage::createMessage() const
{
  // Port 6881 goes out as 00 00 00 03 09 1A E1: the length, the id and the port in big-endian
  // order.
  std::string frame = bittorrent::createPeerMessageString(PAYLOAD_LENGTH, ID);
  appendBigEndian(frame, port_);
  return frame;
}

std::string BtPortMessage::toString() const
{
  return fmt("%s port=%u", NAME, port_);
}

void BtPortMessage::doReceivedAction()
{
  const auto dht = DHTRegistry::get(link().getPeerFamily());
  if (!dht) {
    KV_LOG_INFO("DHT port message received while localhost didn't declare support it.");
  } else if (port_ == 0) {
    KV_LOG_DEBUG("Ignored port 0.");
  } else if (!std::exchange(link().dhtPortReceived, true)) {
    // Only the first nonzero port on a link gets here. Port 0 is filtered out before the exchange,
    // so it does not use up the one chance.
    introduceNode(*dht, link().peer.getIPAddress(), port_);
  }
}

void BtHaveAllMessage::doReceivedAction()
{
  Peer& peer = link().peer;
  requireFastExtension(peer, *this);
  if (link().metadataFetchMode) {
    return;
  }
  // Taking the old bitfield out first avoids double counting. If the peer had announced pieces 0
  // and 1 of 4, those two drop by one, then all four rise by one.
  link().pieceStorage.subtractPieceStats(peer.getBitfield());
  peer.setAllBitfield();
  link().pieceStorage.addPieceStats(peer.getBitfield());
  link().dropIfBothSeed();
}

void BtHaveNoneMessage::doReceivedAction()
{
  requireFastExtension(link().peer, *this);
}

void BtRejectMessage::doReceivedAction()
{
  if (!link().peer.isFastExtensionEnabled()) {
    throw DlAbortEx(fmt("%s received while fast extension is disabled.", toString().c_str()));
  }
  // While the metadata is fetched there are no slots to find.
  const auto [index, begin, length] = getRange();
  // An unknown range yields null and the reject is ignored.
  if (const RequestSlot* slot = link().dispatcher->getOutstandingRequest(index, begin, length)) {
    link().dispatcher->removeOutstandingRequest(*slot);
  }
}

void BtAllowedFastMessage::doReceivedAction()
{
  requireFastExtension(link().peer, *this);
  if (!link().metadataFetchMode) {
    link().peer.addPeerAllowedIndex(getIndex());
  }
}

std::unique_ptr<ProgressUpdate> BtAllowedFastMessage::getProgressUpdate() const
{
  return std::make_unique<AllowWhenSent>(link().peer, getIndex());
}

} // namespace korvo
