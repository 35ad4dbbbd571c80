/*
 * Builds our handshake or wraps the peer's, keeping either as the 68 raw bytes in data_. The
 * getters cut their fields out of it by fixed offsets, so both constructors depend on the exact
 * length.
 */
#include "bittorrent/message/BtHandshakeMessage.h"

#include <cassert>

#include "core/text/coding.h"
#include "core/text/fmt.h"

namespace korvo {

namespace {

// One length byte and the 19 characters of the protocol name come first.
constexpr size_t RESERVED_OFFSET = 20;

// The reserved bytes as one big-endian number.
constexpr uint64_t EXTENSION_PROTOCOL_BIT = 0x10'00'00; // BEP 10
constexpr uint64_t FAST_EXTENSION_BIT = 0x04;           // BEP 6
constexpr uint64_t DHT_BIT = 0x01;                      // BEP 5

} // namespace

BtHandshakeMessage::BtHandshakeMessage(PeerLink& link, std::string_view infoHash,
                                       std::string_view peerId, bool dht)
    : SimpleBtMessage(link, ID, NAME), data_(1, static_cast<char>(BT_PSTR.size()))
{
  data_ += BT_PSTR;
  // With DHT the sum is 0x100005, sent as 00 00 00 00 00 10 00 05.
  appendBigEndian(data_, EXTENSION_PROTOCOL_BIT | FAST_EXTENSION_BIT | (dht ? DHT_BIT : 0));
  data_ += infoHash;
  data_ += peerId;
  // 1 + 19 + 8 + 20 + 20 = 68, so the hash and the peer id must have 20 bytes each.
  assert(data_.size() == MESSAGE_LENGTH);
}

BtHandshakeMessage::BtHandshakeMessage(PeerLink& link, ByteView data)
    : SimpleBtMessage(link, ID, NAME), data_(asChars(data))
{
  assert(data_.size() == MESSAGE_LENGTH);
}

std::string_view BtHandshakeMessage::getInfoHash(ByteView prefix)
{
  // Bytes 28 to 47, as a view into the caller's buffer. The peer id need not have arrived yet.
  return asChars(prefix.first(INFO_HASH_END).last(INFO_HASH_LENGTH));
}

std::string_view BtHandshakeMessage::getPstr() const
{
  // Takes 19 characters whatever the length byte says.
  return std::string_view(data_).substr(1, BT_PSTR.size());
}

std::string_view BtHandshakeMessage::getPeerId() const
{
  return std::string_view(data_).substr(INFO_HASH_END);
}

uint64_t BtHandshakeMessage::getReserved() const
{
  return bittorrent::getLLIntParam(asBytes(data_), RESERVED_OFFSET);
}

bool BtHandshakeMessage::isExtendedMessagingEnabled() const
{
  return (getReserved() & EXTENSION_PROTOCOL_BIT) != 0;
}

bool BtHandshakeMessage::isFastExtensionSupported() const
{
  return (getReserved() & FAST_EXTENSION_BIT) != 0;
}

bool BtHandshakeMessage::isDHTEnabled() const
{
  return (getReserved() & DHT_BIT) != 0;
}

std::string BtHandshakeMessage::toString() const
{
  // A peer id may hold unprintable bytes, hence the encoding.
  return fmt("%s peerId=%s, reserved=%s", NAME, util::percentEncode(getPeerId()).c_str(),
             util::toHex(asBytes(data_).subspan(RESERVED_OFFSET, sizeof(uint64_t))).c_str());
}

} // namespace korvo
