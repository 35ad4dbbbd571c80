#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bytes.h"

// What the wire formats of peers, trackers and the DHT have in common.

namespace korvo {

class Peer;
class ValueBase;

inline constexpr size_t INFO_HASH_LENGTH = 20;
inline constexpr size_t PIECE_HASH_LENGTH = 20;
inline constexpr size_t PEER_ID_LENGTH = 20;
inline constexpr size_t COMPACT_LEN_IPV4 = 6;
inline constexpr size_t COMPACT_LEN_IPV6 = 18;

/// The largest block that a peer may request.
inline constexpr int32_t MAX_BLOCK_LENGTH = 64_KiB;

namespace bittorrent {

// Big-endian integers. The caller has checked that the bytes are there.

/// The id of a peer message whose length prefix was removed.
[[nodiscard]] constexpr uint8_t getId(ByteView msg) noexcept
{
  return msg[0];
}

[[nodiscard]] constexpr uint64_t getLLIntParam(ByteView msg, size_t pos) noexcept
{
  return loadBigEndian<uint64_t>(msg.subspan(pos));
}

[[nodiscard]] constexpr uint32_t getIntParam(ByteView msg, size_t pos) noexcept
{
  return loadBigEndian<uint32_t>(msg.subspan(pos));
}

[[nodiscard]] constexpr uint16_t getShortIntParam(ByteView msg, size_t pos) noexcept
{
  return loadBigEndian<uint16_t>(msg.subspan(pos));
}

/// The start of a peer message, for the caller to append the payload to:
///
///   | payloadLength (4) | messageId (1) |
///
/// `payloadLength` counts all that follows the length prefix, the id included.
[[nodiscard]] std::string createPeerMessageString(size_t payloadLength, uint8_t messageId);

// Checks on what a peer sent. Each throws DlAbortEx.

void checkIndex(size_t index, size_t numPieces);
void checkBegin(int32_t begin, int32_t pieceLength);
void checkLength(int32_t length);
void checkRange(int32_t begin, int32_t length, int32_t pieceLength);
/// One bit for each piece, and the spare bits of the last byte zero.
void checkBitfield(ByteView bitfield, size_t numPieces);
void assertPayloadLengthGreater(size_t threshold, size_t actual, const char* msgName);
void assertPayloadLengthEqual(size_t expected, size_t actual, const char* msgName);
/// `data` must not be empty.
void assertID(uint8_t expected, ByteView data, const char* msgName);

// Compact addresses (BEP 23, BEP 7): the address in network order, then the port.

/// Whether a number from outside is a port that can be connected to.
[[nodiscard]] constexpr bool isValidPort(int64_t port) noexcept
{
  return 0 < port && port <= UINT16_MAX;
}

/// COMPACT_LEN_IPV4 or COMPACT_LEN_IPV6 bytes; empty when `addr` is not a numeric address.
[[nodiscard]] std::string packcompact(const std::string& addr, uint16_t port);

/// The address text and port at the start of `compact`; ("", 0) when it is too short or the family
/// has no compact form.
[[nodiscard]] std::pair<std::string, uint16_t> unpackcompact(ByteView compact, int family);

/// 0 for a family other than AF_INET and AF_INET6.
[[nodiscard]] size_t getCompactLength(int family) noexcept;

/// Gives `take` the peers of a compact string, or of a list of dictionaries with "ip" and "port",
/// for as long as it returns true. Malformed entries are skipped, and so is a whole string whose
/// length does not fit the family.
void forEachPeer(const ValueBase* peerData, int family,
                 const std::function<bool(std::shared_ptr<Peer>)>& take);

/// Appends all the peers that forEachPeer() finds.
void extractPeer(const ValueBase* peerData, int family, std::vector<std::shared_ptr<Peer>>& out);

/// The pieces that the peer at `ipaddr` may request while choked (BEP 6). Empty unless it is an
/// IPv4 address.
[[nodiscard]] std::vector<size_t> computeFastSet(const std::string& ipaddr, size_t numPieces,
                                                 std::string_view infoHash, size_t fastSetSize);

// Who we are to peers and trackers: one identity for the whole process.

/// `prefix`, cut or filled with random bytes to PEER_ID_LENGTH.
[[nodiscard]] std::string generatePeerId(std::string_view prefix);

/// Only the first call has an effect; every call returns the identity in force.
const std::string& generateStaticPeerId(std::string_view prefix);
const std::string& generateStaticPeerAgent(std::string_view agent);

/// These fall back to a default when nothing was generated yet.
[[nodiscard]] const std::string& getStaticPeerId();
[[nodiscard]] const std::string& getStaticPeerAgent();

void setStaticPeerId(std::string peerId);
void setStaticPeerAgent(std::string agent);

} // namespace bittorrent
} // namespace korvo
