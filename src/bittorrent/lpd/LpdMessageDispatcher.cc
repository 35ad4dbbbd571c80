/*
 * Builds a torrent's announcement once, in the constructor, and multicasts the same bytes each
 * time sendMessage() is called. The socket gets created and configured in init(), which therefore
 * has to succeed first.
 */
#include "bittorrent/lpd/LpdMessageDispatcher.h"

#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/coding.h"

namespace korvo {

std::string bittorrent::createLpdRequest(const std::string& multicastAddress,
                                         uint16_t multicastPort, std::string_view infoHash,
                                         uint16_t port)
{
  std::string request = "BT-SEARCH * HTTP/1.1\r\n";
  request += "Host: " + multicastAddress + ':' + std::to_string(multicastPort) + "\r\n";
  request += "Port: " + std::to_string(port) + "\r\n";
  request += "Infohash: " + util::toHex(infoHash) + "\r\n";
  // The last header has already ended its own line, so these are two empty lines, the first of
  // which ends the head.
  return request + "\r\n\r\n";
}

// The request is built from members because the parameters have been moved from. That relies on
// request_ being declared after infoHash_ and the multicast members, as members are initialized in
// order of declaration.
LpdMessageDispatcher::LpdMessageDispatcher(std::string infoHash, uint16_t port,
                                           std::string multicastAddress, uint16_t multicastPort,
                                           std::chrono::seconds period)
    : infoHash_(std::move(infoHash)), multicastAddress_(std::move(multicastAddress)),
      multicastPort_(multicastPort), period_(period),
      request_(bittorrent::createLpdRequest(multicastAddress_, multicastPort_, infoHash_, port))
{}

bool LpdMessageDispatcher::init(const std::string& localAddr, uint8_t ttl, bool loop)
{
  try {
    socket_.create(AF_INET);
    KV_LOG_DEBUG("Setting multicast outgoing interface=%s", localAddr.c_str());
    socket_.setMulticastInterface(localAddr);
    KV_LOG_DEBUG("Setting multicast ttl=%u", ttl);
    socket_.setMulticastTtl(ttl);
    KV_LOG_DEBUG("Setting multicast loop=%u", loop ? 1U : 0U);
    socket_.setMulticastLoop(loop);
    return true;
  } catch (const RecoverableException& e) {
    KV_LOG_ERROR_EX(e, "Failed to initialize LpdMessageDispatcher.");
    return false;
  }
}

bool LpdMessageDispatcher::sendMessage()
{
  // A short write counts as a failure, which LpdDispatchMessageCommand answers with another try.
  return socket_.writeData(asBytes(request_), multicastAddress_, multicastPort_) == request_.size();
}

} // namespace korvo
