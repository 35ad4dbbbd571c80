/*
 * Exchanges peer addresses, split by address family into separate dictionary keys. On receipt,
 * create() collects the peers of both families and doReceivedAction() hands them to the peer
 * storage. For sending, addFreshPeer() and addDroppedPeer() filter the candidates and getPayload()
 * packs them.
 */
#include "bittorrent/extension/UTPexExtensionMessage.h"

#include <sys/socket.h>

#include <array>
#include <utility>

#include "bittorrent/bittorrent_helper.h"
#include "bittorrent/peer/Peer.h"
#include "bittorrent/swarm/PeerStorage.h"
#include "core/text/fmt.h"
#include "core/value/ValueBase.h"
#include "core/value/bencode2.h"

namespace korvo {

namespace {

using Peers = UTPexExtensionMessage::Peers;

constexpr char SEEDER_FLAG = 0x02;

struct FamilyKeys {
  int family;
  std::string_view added;
  std::string_view addedFlags;
  std::string_view dropped;
};

constexpr std::array<FamilyKeys, 2> FAMILIES{{
    {AF_INET, "added", "added.f", "dropped"},
    {AF_INET6, "added6", "added6.f", "dropped6"},
}};

struct PackedPeers {
  std::string addresses;
  std::string flags;
};

// Returns the peers of one family. Each address kept adds one flag byte, so the nth flag belongs
// to the nth address: two IPv4 peers give 12 bytes of addresses and 2 of flags.
PackedPeers pack(const Peers& peers, int family)
{
  PackedPeers packed;
  for (const auto& peer : peers) {
    const std::string compact = bittorrent::packcompact(peer->getIPAddress(), peer->getPort());
    // The packed length tells the family; a peer of the other family is left out here and packed
    // in its own round.
    if (compact.size() == bittorrent::getCompactLength(family)) {
      packed.addresses += compact;
      packed.flags += peer->isSeeder() ? SEEDER_FLAG : '\0';
    }
  }
  return packed;
}

// News that is 59 seconds old is accepted and news that is 60 seconds old is refused, since the
// interval is one minute.
bool addIfNews(Peers& list, const std::shared_ptr<Peer>& peer, const Timer& when)
{
  if (peer->isIncomingPeer() || when.elapsed() >= UTPexExtensionMessage::DEFAULT_INTERVAL) {
    return false;
  }
  list.push_back(peer);
  return true;
}

} // namespace

std::unique_ptr<UTPexExtensionMessage> UTPexExtensionMessage::create(PeerStorage& peerStorage,
                                                                     ByteView data)
{
  auto message = std::make_unique<UTPexExtensionMessage>(peerStorage, data.front());
  const auto decoded = bencode2::decode(data.subspan(1));
  // A payload that decodes to something other than a dictionary gives a message without peers.
  if (const auto* dict = downcast<Dict>(decoded)) {
    for (const auto& keys : FAMILIES) {
      bittorrent::extractPeer(downcast<String>(dict->get(keys.added)), keys.family,
                              message->fresh_);
      bittorrent::extractPeer(downcast<String>(dict->get(keys.dropped)), keys.family,
                              message->dropped_);
    }
  }
  return message;
}

bool UTPexExtensionMessage::addFreshPeer(const std::shared_ptr<Peer>& peer)
{
  return addIfNews(fresh_, peer, peer->getFirstContactTime());
}

bool UTPexExtensionMessage::addDroppedPeer(const std::shared_ptr<Peer>& peer)
{
  return addIfNews(dropped_, peer, peer->getDropStartTime());
}

std::string UTPexExtensionMessage::getPayload() const
{
  Dict dict;
  for (const auto& keys : FAMILIES) {
    // Keys without peers are left out, so a message with nothing to tell encodes as an empty
    // dictionary.
    if (auto fresh = pack(fresh_, keys.family); !fresh.addresses.empty()) {
      dict.put(keys.added, std::move(fresh.addresses));
      dict.put(keys.addedFlags, std::move(fresh.flags));
    }
    if (auto dropped = pack(dropped_, keys.family); !dropped.addresses.empty()) {
      dict.put(keys.dropped, std::move(dropped.addresses));
    }
  }
  return bencode2::encode(&dict);
}

std::string UTPexExtensionMessage::toString() const
{
  return fmt("ut_pex added=%lu, dropped=%lu", fresh_.size(), dropped_.size());
}

void UTPexExtensionMessage::doReceivedAction()
{
  // A peer that the sender has lost may well take a connection from us.
  peerStorage_.addPeer(fresh_);
  peerStorage_.addPeer(dropped_);
}

} // namespace korvo
