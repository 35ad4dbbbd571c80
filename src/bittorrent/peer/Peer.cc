/*
 * Keeps what is known of a peer apart from the state of its connection. Address, ports, id and the
 * seeder flag live in the object itself; choking flags, bitfield, speeds and allowed pieces live
 * in a session that allocateSessionResource() creates and releaseSessionResource() destroys. The
 * methods that reach that state go through session() and so need an active peer. The chokers write
 * chokingRequired and optUnchoking, which shouldBeChoking() joins into one verdict, while
 * amChoking is kept separately.
 */
#include "bittorrent/peer/Peer.h"

#include <cassert>
#include <utility>

#include "bittorrent/link/BtMessageDispatcher.h"
#include "bittorrent/peer/PeerSessionResource.h"
#include "core/arithmetic.h"

namespace korvo {

Peer::Peer(std::string ipAddress, uint16_t port, bool incoming)
    : ipAddress_(std::move(ipAddress)), port_(port), initialPort_(port),
      firstContactTime_(global::wallclock()), dropStartTime_(Timer::zero()), incoming_(incoming)
{}

// Defined here because the header only declares PeerSessionResource, and std::unique_ptr needs the
// complete type to delete it.
Peer::~Peer() = default;

void Peer::setPeerId(std::string_view id)
{
  // The length is fixed; a shorter id would leave old bytes at the end of id_.
  assert(id.size() == ID_LENGTH);
  id.copy(id_.data(), id_.size());
}

void Peer::startDrop()
{
  dropStartTime_ = global::wallclock();
}

void Peer::allocateSessionResource(int32_t pieceLength, int64_t totalLength)
{
  // Any earlier session is destroyed here, with its flags and allowed pieces. The new one must
  // exist before the next call, which reaches it through session().
  session_ = std::make_unique<PeerSessionResource>();
  reconfigureSessionResource(pieceLength, totalLength);
  session_->netStat.downloadStart();
  updateSeeder();
}

void Peer::releaseSessionResource()
{
  // Ends the life of what getters such as getLastDownloadUpdate() and getPeerAllowedIndexSet()
  // refer to. seeder_ lies outside the session and keeps its last value.
  session_.reset();
}

void Peer::reconfigureSessionResource(int32_t pieceLength, int64_t totalLength)
{
  session().bitfield.reset(pieceLength, totalLength);
}

PeerSessionResource& Peer::session() const
{
  assert(session_);
  return *session_;
}

void Peer::updateSeeder()
{
  // Caches the test, so that isSeeder() needs no session. updateBitfield(), setBitfield() and
  // setAllBitfield() therefore call this after their change.
  seeder_ = session().bitfield.isAllBitSet();
}

bool Peer::amChoking() const
{
  return session().amChoking;
}

void Peer::amChoking(bool value)
{
  session().amChoking = value;
  // Each call with false renews the time, even if the peer was unchoked already; the seeder's
  // choker ranks peers by it.
  if (!value) {
    session().lastAmUnchoking = global::wallclock();
  }
}

bool Peer::amInterested() const
{
  return session().amInterested;
}

void Peer::amInterested(bool value)
{
  session().amInterested = value;
}

bool Peer::peerChoking() const
{
  return session().peerChoking;
}

void Peer::peerChoking(bool value)
{
  session().peerChoking = value;
}

bool Peer::peerInterested() const
{
  return session().peerInterested;
}

void Peer::peerInterested(bool value)
{
  session().peerInterested = value;
}

bool Peer::optUnchoking() const
{
  return session().optUnchoking;
}

void Peer::optUnchoking(bool value)
{
  session().optUnchoking = value;
}

bool Peer::snubbing() const
{
  return session().snubbing;
}

void Peer::snubbing(bool value)
{
  session().snubbing = value;
  // Both flags are needed, because an optimistic unchoke outweighs chokingRequired in
  // shouldBeChoking(). Clearing the snub does not undo them; that is left to a later choke round.
  if (value) {
    chokingRequired(true);
    optUnchoking(false);
  }
}

void Peer::chokingRequired(bool value)
{
  session().chokingRequired = value;
}

bool Peer::shouldBeChoking() const
{
  return session().chokingRequired && !session().optUnchoking;
}

void Peer::updateUploadSpeed(size_t bytes)
{
  session().netStat.updateUploadSpeed(bytes);
}

void Peer::updateUploadLength(size_t bytes)
{
  session().netStat.updateUploadLength(bytes);
}

void Peer::updateDownload(size_t bytes)
{
  session().netStat.updateDownload(bytes);
  // The leecher's choker tests this time to tell which peers have sent data lately.
  session().lastDownloadUpdate = global::wallclock();
}

int Peer::calculateUploadSpeed()
{
  return saturatingCast<int>(session().netStat.calculateUploadSpeed());
}

int Peer::calculateDownloadSpeed()
{
  return saturatingCast<int>(session().netStat.calculateDownloadSpeed());
}

const Timer& Peer::getLastDownloadUpdate() const
{
  return session().lastDownloadUpdate;
}

const Timer& Peer::getLastAmUnchoking() const
{
  return session().lastAmUnchoking;
}

void Peer::updateBitfield(size_t index, int operation)
{
  // Any other operation changes no bit. Clearing one bit of a full bitfield makes seeder_ false
  // again.
  if (operation == 1) {
    session().bitfield.setBit(index);
  } else if (operation == 0) {
    session().bitfield.unsetBit(index);
  }
  updateSeeder();
}

void Peer::setBitfield(ByteView bitfield)
{
  session().bitfield.setBitfield(bitfield);
  updateSeeder();
}

void Peer::setAllBitfield()
{
  session().bitfield.setAllBit();
  updateSeeder();
}

ByteView Peer::getBitfield() const
{
  return session().bitfield.getBitfield();
}

size_t Peer::getBitfieldLength() const
{
  return session().bitfield.getBitfieldLength();
}

bool Peer::hasPiece(size_t index) const
{
  return session().bitfield.isBitSet(index);
}

int64_t Peer::getCompletedLength() const
{
  return session().bitfield.getCompletedLength();
}

bool Peer::isFastExtensionEnabled() const
{
  return session().fastExtensionEnabled;
}

void Peer::setFastExtensionEnabled(bool enabled)
{
  session().fastExtensionEnabled = enabled;
}

bool Peer::isExtendedMessagingEnabled() const
{
  return session().extendedMessagingEnabled;
}

void Peer::setExtendedMessagingEnabled(bool enabled)
{
  session().extendedMessagingEnabled = enabled;
}

bool Peer::isDHTEnabled() const
{
  return session().dhtEnabled;
}

void Peer::setDHTEnabled(bool enabled)
{
  session().dhtEnabled = enabled;
}

void Peer::addPeerAllowedIndex(size_t index)
{
  // The indexes form a set, so one that is added twice counts once in countPeerAllowedIndexSet().
  session().peerAllowedIndexes.insert(index);
}

bool Peer::isInPeerAllowedIndexSet(size_t index) const
{
  return session().peerAllowedIndexes.contains(index);
}

void Peer::addAmAllowedIndex(size_t index)
{
  session().amAllowedIndexes.insert(index);
}

bool Peer::isInAmAllowedIndexSet(size_t index) const
{
  return session().amAllowedIndexes.contains(index);
}

size_t Peer::countPeerAllowedIndexSet() const
{
  return session().peerAllowedIndexes.size();
}

const std::set<size_t>& Peer::getPeerAllowedIndexSet() const
{
  return session().peerAllowedIndexes;
}

uint8_t Peer::getExtensionMessageID(BtExtension key) const
{
  return session().extensions.getExtensionMessageID(key);
}

void Peer::setExtension(BtExtension key, uint8_t id)
{
  session().extensions.setExtensionMessageID(key, id);
}

void Peer::setBtMessageDispatcher(BtMessageDispatcher* dispatcher)
{
  session().dispatcher = dispatcher;
}

size_t Peer::countOutstandingUpload() const
{
  const BtMessageDispatcher* dispatcher = session().dispatcher;
  // The seeder's choker takes a count above 0 to mean that the peer is being served.
  return dispatcher != nullptr ? dispatcher->countOutstandingUpload() : 0;
}

} // namespace korvo
