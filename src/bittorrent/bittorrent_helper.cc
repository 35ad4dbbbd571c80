/*
 * Builds, reads and checks the byte formats that peers and trackers exchange, and holds the
 * process's peer identity. The check and assert functions throw DlAbortEx, whereas malformed peer
 * lists and addresses are skipped or give empty results. forEachPeer() picks the reader for a
 * compact string or a list and hands the peers to a callback that can end the walk; extractPeer()
 * passes one that never does. The identity functions share one record, in which an empty string
 * means not chosen yet.
 */
#include "bittorrent/bittorrent_helper.h"

#include <sys/socket.h>

#include <algorithm>

#include "bittorrent/peer/Peer.h"
#include "config.h"
#include "core/Exception.h"
#include "core/Immortal.h"
#include "core/address/address.h"
#include "core/arithmetic.h"
#include "core/crypto/MessageDigest.h"
#include "core/crypto/random.h"
#include "core/text/fmt.h"
#include "core/value/ValueBase.h"

namespace korvo::bittorrent {

namespace {

using PeerSink = std::function<bool(std::shared_ptr<Peer>)>;

// Takes the string whole or not at all: 12 bytes of IPv4 entries give up to two peers, while 13
// bytes give none.
void forEachCompactPeer(ByteView entries, int family, const PeerSink& take)
{
  const size_t entryLength = getCompactLength(family);
  if (entryLength == 0 || entries.size() % entryLength != 0) {
    return;
  }
  for (; !entries.empty(); entries = entries.subspan(entryLength)) {
    auto [addr, port] = unpackcompact(entries, family);
    if (!take(std::make_shared<Peer>(std::move(addr), port))) {
      return;
    }
  }
}

void forEachListedPeer(const List& entries, const PeerSink& take)
{
  for (const auto& element : entries) {
    const auto* entry = downcast<Dict>(element);
    if (entry == nullptr) {
      continue;
    }
    const auto* ip = downcast<String>(entry->get("ip"));
    const auto* port = downcast<Integer>(entry->get("port"));
    if (ip == nullptr || port == nullptr || !isValidPort(port->i())) {
      continue;
    }
    if (!take(std::make_shared<Peer>(ip->s(), static_cast<uint16_t>(port->i())))) {
      return;
    }
  }
}

struct Identity {
  std::string peerId;
  std::string peerAgent;
};

Identity& identity()
{
  static Immortal<Identity> instance;
  return *instance;
}

} // namespace

// The argument types set the widths: a payloadLength of 5 with the id 4 gives the bytes 00 00 00
// 05 04, and the caller still has four bytes of payload to append.
std::string createPeerMessageString(size_t payloadLength, uint8_t messageId)
{
  std::string message;
  appendBigEndian(message, static_cast<uint32_t>(payloadLength));
  appendBigEndian(message, messageId);
  return message;
}

void checkIndex(size_t index, size_t numPieces)
{
  if (index >= numPieces) {
    throw DlAbortEx(fmt("Invalid index: %lu", index));
  }
}

void checkBegin(int32_t begin, int32_t pieceLength)
{
  if (begin < 0 || begin >= pieceLength) {
    throw DlAbortEx(fmt("Invalid begin: %d", begin));
  }
}

void checkLength(int32_t length)
{
  if (length > MAX_BLOCK_LENGTH) {
    throw DlAbortEx(fmt("Length too long: %d > %dKB", length, MAX_BLOCK_LENGTH / 1024));
  }
  if (length <= 0) {
    throw DlAbortEx(fmt("Invalid length: %d", length));
  }
}

void checkRange(int32_t begin, int32_t length, int32_t pieceLength)
{
  // The sum is taken in 64 bits because two large int32_t values could overflow. With a
  // pieceLength of 32768, begin 16384 and length 16384 just fit. A negative begin is left to
  // checkBegin().
  if (length <= 0 || int64_t{begin} + length > pieceLength) {
    throw DlAbortEx(fmt("Invalid range: begin=%d, length=%d", begin, length));
  }
}

void checkBitfield(ByteView bitfield, size_t numPieces)
{
  if (bitfield.size() != ceilDiv<size_t>(numPieces, 8)) {
    throw DlAbortEx(fmt("Invalid bitfield length: %lu", bitfield.size()));
  }
  // For 10 pieces the bitfield has 2 bytes and usedBits is 2, so the mask 0x3F covers the six
  // spare low bits. With no pieces usedBits is 0, which keeps back() off an empty view.
  const size_t usedBits = numPieces % 8;
  if (usedBits != 0 && (bitfield.back() & (0xFFU >> usedBits)) != 0) {
    throw DlAbortEx("Invalid bitfield");
  }
}

void assertPayloadLengthGreater(size_t threshold, size_t actual, const char* msgName)
{
  if (actual <= threshold) {
    throw DlAbortEx(fmt(_("Too small payload size for %s, size=%lu."), msgName, actual));
  }
}

void assertPayloadLengthEqual(size_t expected, size_t actual, const char* msgName)
{
  if (actual != expected) {
    throw DlAbortEx(fmt(_("Invalid payload size for %s, size=%lu. It should be %lu."), msgName,
                        actual, expected));
  }
}

void assertID(uint8_t expected, ByteView data, const char* msgName)
{
  if (getId(data) != expected) {
    throw DlAbortEx(
        fmt(_("Invalid ID=%d for %s. It should be %d."), getId(data), msgName, expected));
  }
}

std::string packcompact(const std::string& addr, uint16_t port)
{
  const auto binary = net::getBinAddr(addr);
  if (!binary) {
    return {};
  }
  std::string compact(asChars(binary->bytes()));
  appendBigEndian(compact, port);
  return compact;
}

std::pair<std::string, uint16_t> unpackcompact(ByteView compact, int family)
{
  const size_t length = getCompactLength(family);
  if (length == 0 || compact.size() < length) {
    return {};
  }
  // The port starts at byte 4 for IPv4 and 16 for IPv6. Bytes after the entry are ignored, which
  // lets forEachCompactPeer() pass all that remains.
  const size_t portOffset = length - sizeof(uint16_t);
  return {net::toAddressText(compact.first(portOffset)), getShortIntParam(compact, portOffset)};
}

size_t getCompactLength(int family) noexcept
{
  switch (family) {
  case AF_INET:
    return COMPACT_LEN_IPV4;
  case AF_INET6:
    return COMPACT_LEN_IPV6;
  default:
    return 0;
  }
}

void forEachPeer(const ValueBase* peerData, int family, const PeerSink& take)
{
  if (const auto* compact = downcast<String>(peerData)) {
    forEachCompactPeer(compact->uc(), family, take);
  } else if (const auto* list = downcast<List>(peerData)) {
    forEachListedPeer(*list, take);
  }
}

void extractPeer(const ValueBase* peerData, int family, std::vector<std::shared_ptr<Peer>>& out)
{
  forEachPeer(peerData, family, [&](std::shared_ptr<Peer> peer) {
    out.push_back(std::move(peer));
    return true;
  });
}

std::vector<size_t> computeFastSet(const std::string& ipaddr, size_t numPieces,
                                   std::string_view infoHash, size_t fastSetSize)
{
  auto address = net::getBinAddr(ipaddr);
  if (!address || address->family() != AF_INET) {
    return {};
  }
  // A whole network shares one set, so that changing addresses earns no further free pieces: a /24
  // from class C upwards, as in BEP 6, and a /16 below.
  constexpr uint8_t FIRST_OF_CLASS_C = 192;
  address->data[3] = 0;
  // A first byte of 10 keeps two bytes of the address, while 200 keeps three.
  if (address->data[0] < FIRST_OF_CLASS_C) {
    address->data[2] = 0;
  }

  // Repeated indexes are dropped, so asking for more than numPieces would never end. With no
  // pieces the loop is skipped, and the remainder by zero with it.
  const size_t wanted = std::min(fastSetSize, numPieces);
  std::vector<size_t> indexes;
  std::string hash = std::string(asChars(address->bytes())).append(infoHash);
  while (indexes.size() < wanted) {
    // Each round hashes the previous digest, whose 20 bytes give five candidates, so equal inputs
    // give the same set. With 700 pieces the values 1000 and 300 both mean index 300, which is
    // kept once.
    hash = message_digest::sha1(hash);
    for (size_t pos = 0; pos < hash.size() && indexes.size() < wanted; pos += sizeof(uint32_t)) {
      const size_t index = getIntParam(asBytes(hash), pos) % numPieces;
      if (std::ranges::find(indexes, index) == indexes.end()) {
        indexes.push_back(index);
      }
    }
  }
  return indexes;
}

std::string generatePeerId(std::string_view prefix)
{
  prefix = prefix.substr(0, PEER_ID_LENGTH);
  std::string id(prefix);
  // The prefix "korvo-" leaves 14 bytes to fill; one of 20 or more characters leaves none.
  id.resize(PEER_ID_LENGTH);
  util::generateRandomData(asMutableBytes(id).subspan(prefix.size()));
  return id;
}

const std::string& generateStaticPeerId(std::string_view prefix)
{
  if (identity().peerId.empty()) {
    setStaticPeerId(generatePeerId(prefix));
  }
  return identity().peerId;
}

const std::string& generateStaticPeerAgent(std::string_view agent)
{
  if (identity().peerAgent.empty()) {
    setStaticPeerAgent(std::string(agent));
  }
  return identity().peerAgent;
}

// Asking first settles the id: the default prefix is used and stored, after which
// generateStaticPeerId() ignores its own prefix and a new id has to come through
// setStaticPeerId().
const std::string& getStaticPeerId()
{
  return generateStaticPeerId("korvo-");
}

const std::string& getStaticPeerAgent()
{
  return generateStaticPeerAgent("korvo/" KORVO_VERSION);
}

void setStaticPeerId(std::string peerId)
{
  identity().peerId = std::move(peerId);
}

void setStaticPeerAgent(std::string agent)
{
  identity().peerAgent = std::move(agent);
}

} // namespace korvo::bittorrent
