/*
 * Carries out received queries and writes the arguments of outgoing ones. Each doReceivedAction()
 * gathers its answer from the services of the DHTInstance, has the message factory build a reply
 * with the query's node and transaction ID, and queues it at the dispatcher. A token links two of
 * the queries: get_peers issues it for an info hash and a sender, and announce_peer must present
 * it to validate() before its doReceivedAction() stores the peer.
 */
#include "dht/message/DHTQueries.h"

#include <algorithm>
#include <optional>

#include "bittorrent/metainfo/TorrentAttribute.h"
#include "bittorrent/swarm/BtRegistry.h"
#include "core/Exception.h"
#include "core/address/address.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"
#include "core/value/ValueBase.h"
#include "dht/DHTInstance.h"
#include "dht/announce/DHTPeerAnnounceStorage.h"
#include "dht/announce/DHTTokenTracker.h"
#include "dht/message/DHTMessageCallback.h"
#include "dht/message/DHTMessageFactory.h"
#include "dht/routing/DHTRoutingTable.h"
#include "dht/transport/DHTMessageDispatcher.h"
#include "engine/group/RequestGroup.h"
#include "options/Option.h"
#include "options/prefs.h"
#include "storage/model/DownloadContext.h"

namespace korvo {

namespace {

/// Where we ourselves serve the torrent, if we do, may say so, and were told our outside address.
std::optional<PeerAddrEntry> findLocalPeer(const DHTInstance& dht, const DHTID& infoHash)
{
  const BtRegistry* registry = dht.getBtRegistry();
  // Without a registry the context is null too, so the check below covers both cases and registry
  // can be used after it.
  const auto context = registry ? registry->getDownloadContext(asChars(infoHash)) : nullptr;
  if (!context || bittorrent::getTorrentAttrs(*context)->privateTorrent) {
    return std::nullopt;
  }
  const auto& externalIP = context->getOwnerRequestGroup()->getOption()->get(PREF_BT_EXTERNAL_IP);
  const auto address = net::getBinAddr(externalIP);
  // The option's text must parse as an address of this DHT's family: a compact IPv4 address has 6
  // bytes and does not fit among the 18-byte ones of IPv6.
  if (!address || address->family() != dht.getFamily()) {
    return std::nullopt;
  }
  return PeerAddrEntry{externalIP, registry->getTcpPort()};
}

// Skips our own entry if it was announced already, so that it is neither listed nor counted twice.
// It comes after the others and under the same limit: with 25 announced peers, ours is counted but
// not sent.
void addLocalPeer(DHTPeerList& peers, std::span<const PeerAddrEntry> announced,
                  const DHTInstance& dht, const DHTID& infoHash)
{
  const auto local = findLocalPeer(dht, infoHash);
  if (local && std::ranges::find(announced, *local) == announced.end()) {
    peers.offer(local->ipAddress, local->port);
  }
}

} // namespace

void DHTPingMessage::doReceivedAction()
{
  getDHT().getMessageDispatcher().addMessageToQueue(
      getDHT().getMessageFactory().createPingReplyMessage(getRemoteNode(), getTransactionID()));
}

DHTFindNodeMessage::DHTFindNodeMessage(DHTEnvelope envelope, const DHTID& targetID)
    : DHTQueryMessage(std::move(envelope)), targetID_(targetID)
{}

// The target need not be a known node, since the reply lists the nodes closest to it.
void DHTFindNodeMessage::doReceivedAction()
{
  const DHTInstance& dht = getDHT();
  dht.getMessageDispatcher().addMessageToQueue(dht.getMessageFactory().createFindNodeReplyMessage(
      getRemoteNode(), dht.getRoutingTable().getClosestKNodes(targetID_), getTransactionID()));
}

// The keys written here must be those that DHTMessageFactoryImpl::createQueryMessage() reads.
std::unique_ptr<Dict> DHTFindNodeMessage::getArgument() const
{
  auto arguments = createBody();
  arguments->put(TARGET_NODE, String::g(targetID_));
  return arguments;
}

std::string DHTFindNodeMessage::toStringOptional() const
{
  return "targetNodeID=" + dht::toHex(targetID_);
}

DHTGetPeersMessage::DHTGetPeersMessage(DHTEnvelope envelope, const DHTID& infoHash)
    : DHTQueryMessage(std::move(envelope)), infoHash_(infoHash)
{}

// A reply is queued even if no peers are known; it then still offers the token and the closest
// nodes.
void DHTGetPeersMessage::doReceivedAction()
{
  const DHTInstance& dht = getDHT();
  const auto& node = getRemoteNode();
  // Made from the same three values that DHTAnnouncePeerMessage::validate() passes to the tracker
  // later, so the token is tied to this sender and info hash.
  std::string token =
      dht.getTokenTracker().generateToken(infoHash_, node->getIPAddress(), node->getPort());

  const auto announced = dht.getPeerAnnounceStorage().getPeers(infoHash_);
  DHTPeerList peers;
  // Peers beyond the limit are offered too, because offer() also keeps the total for the log.
  for (const PeerAddrEntry& peer : announced) {
    peers.offer(peer.ipAddress, peer.port);
  }
  addLocalPeer(peers, announced, dht, infoHash_);

  dht.getMessageDispatcher().addMessageToQueue(dht.getMessageFactory().createGetPeersReplyMessage(
      node, dht.getRoutingTable().getClosestKNodes(infoHash_), std::move(peers), std::move(token),
      getTransactionID()));
}

std::unique_ptr<Dict> DHTGetPeersMessage::getArgument() const
{
  auto arguments = createBody();
  arguments->put(INFO_HASH, String::g(infoHash_));
  return arguments;
}

std::string DHTGetPeersMessage::toStringOptional() const
{
  return "info_hash=" + dht::toHex(infoHash_);
}

DHTAnnouncePeerMessage::DHTAnnouncePeerMessage(DHTEnvelope envelope, const DHTID& infoHash,
                                               uint16_t tcpPort, std::string token)
    : DHTQueryMessage(std::move(envelope)), infoHash_(infoHash), tcpPort_(tcpPort),
      token_(std::move(token))
{}

// Reports failure by throwing. It must run before doReceivedAction(), which does not look at the
// token.
void DHTAnnouncePeerMessage::validate() const
{
  const DHTNode& node = *getRemoteNode();
  if (!getDHT().getTokenTracker().validateToken(token_, infoHash_, node.getIPAddress(),
                                                node.getPort())) {
    throw DlAbortEx(fmt("Invalid token=%s from %s:%u", util::toHex(token_).c_str(),
                        node.getIPAddress().c_str(), node.getPort()));
  }
}

void DHTAnnouncePeerMessage::doReceivedAction()
{
  const DHTInstance& dht = getDHT();
  // The IP address is the sender's own, and only the port comes from the arguments: a node at port
  // 6881 that announces 7000 is stored with its IP address and 7000.
  dht.getPeerAnnounceStorage().addPeerAnnounce(infoHash_, getRemoteNode()->getIPAddress(),
                                               tcpPort_);
  dht.getMessageDispatcher().addMessageToQueue(
      dht.getMessageFactory().createAnnouncePeerReplyMessage(getRemoteNode(), getTransactionID()));
}

std::unique_ptr<Dict> DHTAnnouncePeerMessage::getArgument() const
{
  auto arguments = createBody();
  arguments->put(INFO_HASH, String::g(infoHash_));
  arguments->put(PORT, Integer::g(tcpPort_));
  arguments->put(TOKEN, token_);
  return arguments;
}

std::string DHTAnnouncePeerMessage::toStringOptional() const
{
  return fmt("token=%s, info_hash=%s, tcpPort=%u", util::toHex(token_).c_str(),
             dht::toHex(infoHash_).c_str(), tcpPort_);
}

} // namespace korvo
