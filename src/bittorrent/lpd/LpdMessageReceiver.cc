/*
 * Joins the multicast group and turns its datagrams into peers paired with info hashes.
 * receiveMessage() reads until one datagram passes parsing, the port check and the hash check, or
 * nothing more can be read, or its limit is reached. Invalid datagrams are logged or skipped,
 * never reported to the caller.
 */
#include "bittorrent/lpd/LpdMessageReceiver.h"

#include <array>

#include "bittorrent/bittorrent_helper.h"
#include "bittorrent/peer/Peer.h"
#include "core/Exception.h"
#include "core/address/address.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "core/text/numbers.h"
#include "http/message/HttpHeader.h"
#include "http/message/HttpHeaderProcessor.h"

namespace korvo {

namespace {

// Our own announcement takes at most 120 bytes with a dotted IPv4 group address, which leaves room
// for further headers. A head that doesn't fit is incomplete and so is dropped.
constexpr size_t MAX_DATAGRAM_LENGTH = 200;

/// Null when the datagram holds no complete, well-formed head.
std::unique_ptr<HttpHeader> parseHead(ByteView datagram)
{
  try {
    HttpHeaderProcessor processor(HttpHeaderProcessor::SERVER_PARSER);
    return processor.parse(datagram) ? processor.getResult() : nullptr;
  } catch (const RecoverableException& e) {
    KV_LOG_INFO_EX(e, "Failed to parse LPD message.");
    return nullptr;
  }
}

std::optional<LpdMessage> parseAnnouncement(ByteView datagram, const std::string& sender)
{
  const auto head = parseHead(datagram);
  if (!head) {
    return std::nullopt;
  }
  // A port that doesn't parse becomes 0, so one check covers it. The check must precede the cast
  // to uint16_t below, which would turn 65537 into 1.
  const uint32_t port = util::parseUIntNoThrow(head->find(HttpHeader::PORT)).value_or(0);
  if (!bittorrent::isValidPort(port)) {
    KV_LOG_INFO("Bad LPD port=%u", port);
    return std::nullopt;
  }
  const std::string& hex = head->find(HttpHeader::INFOHASH);
  KV_LOG_INFO("LPD message received infohash=%s, port=%u from %s", hex.c_str(), port,
              sender.c_str());
  std::string infoHash = util::fromHex(hex);
  // 40 hex digits give the 20 bytes that LpdMessage promises.
  if (infoHash.size() != INFO_HASH_LENGTH) {
    KV_LOG_INFO("LPD bad request. infohash=%s", hex.c_str());
    return std::nullopt;
  }
  // The address is the datagram's sender, because the Host header names the multicast group.
  auto peer = std::make_shared<Peer>(sender, static_cast<uint16_t>(port));
  peer->setLocalPeer(util::inPrivateAddress(sender));
  return LpdMessage{std::move(peer), std::move(infoHash)};
}

} // namespace

LpdMessageReceiver::LpdMessageReceiver(std::string multicastAddress, uint16_t multicastPort)
    : multicastAddress_(std::move(multicastAddress)), multicastPort_(multicastPort)
{}

bool LpdMessageReceiver::init(const std::string& localAddr)
{
  try {
    socket_.bind(multicastAddress_, multicastPort_, AF_INET);
    KV_LOG_DEBUG("Joining multicast group. %s:%u, localAddr=%s", multicastAddress_.c_str(),
                 multicastPort_, localAddr.c_str());
    socket_.joinMulticastGroup(multicastAddress_, localAddr);
    // Without this, receiveMessage() would stall the engine's loop whenever no datagram is
    // waiting.
    socket_.setNonBlockingMode();
    // Set last, so it stays empty if an earlier step throws.
    localAddress_ = localAddr;
    KV_LOG_INFO("Listening multicast group (%s:%u) packet", multicastAddress_.c_str(),
                multicastPort_);
    return true;
  } catch (const RecoverableException& e) {
    KV_LOG_ERROR_EX(e, "Failed to initialize LPD message receiver.");
    return false;
  }
}

std::optional<LpdMessage> LpdMessageReceiver::receiveMessage()
{
  std::array<uint8_t, MAX_DATAGRAM_LENGTH> buffer;
  for (int count = 0; count < MAX_DATAGRAMS_PER_CALL; ++count) {
    Endpoint sender;
    size_t length = 0;
    try {
      length = socket_.readDataFrom(buffer, sender);
    } catch (const RecoverableException& e) {
      KV_LOG_INFO_EX(e, "Failed to receive LPD message.");
    }
    // A failed read also leaves the length at 0 and ends the call, rather than repeating the error
    // up to 16 times.
    if (length == 0) {
      break;
    }
    if (auto message = parseAnnouncement(ByteView(buffer).first(length), sender.addr)) {
      return message;
    }
  }
  return std::nullopt;
}

} // namespace korvo
