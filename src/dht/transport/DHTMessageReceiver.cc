/*
 * Decodes incoming datagrams and routes them by their 'y' value. Replies and errors go to the
 * tracker, which pairs them with the query that was sent; other types are parsed as queries. A
 * usable message is validated and acted on, and its sender is offered to the routing table, before
 * a waiting callback hears of it. What fails on the way falls through to handleUnknownMessage().
 */
#include "dht/transport/DHTMessageReceiver.h"

#include "core/Exception.h"
#include "core/log/log.h"
#include "core/value/bencode2.h"
#include "dht/DHTInstance.h"
#include "dht/message/DHTMessageFactory.h"
#include "dht/routing/DHTRoutingTable.h"
#include "dht/transport/DHTMessageTracker.h"

namespace korvo {

DHTMessageReceiver::DHTMessageReceiver(DHTInstance& dht, DHTMessageTracker& tracker) noexcept
    : dht_(dht), tracker_(tracker)
{}

std::unique_ptr<DHTMessage> DHTMessageReceiver::receiveMessage(const std::string& ipAddress,
                                                               uint16_t port, ByteView datagram)
{
  try {
    if (auto message = handleDatagram(ipAddress, port, datagram)) {
      return message;
    }
  } catch (const RecoverableException& e) {
    KV_LOG_INFO_EX(e, "Exception thrown while receiving DHT message.");
  }
  // Reached both after an empty result and after an exception, so the caller gets a message object
  // either way.
  return handleUnknownMessage(datagram, ipAddress, port);
}

std::unique_ptr<DHTMessage> DHTMessageReceiver::handleDatagram(const std::string& ipAddress,
                                                               uint16_t port, ByteView datagram)
{
  const auto decoded = bencode2::decode(datagram);
  const Dict* message = downcast<Dict>(decoded);
  if (message == nullptr) {
    KV_LOG_INFO("Malformed DHT message. This is not a bencoded directory. From:%s:%u",
                ipAddress.c_str(), port);
    return nullptr;
  }
  const String* type = downcast<String>(message->get(DHTMessage::Y));
  if (type == nullptr) {
    KV_LOG_INFO("Malformed DHT message. Missing 'y' key. From:%s:%u", ipAddress.c_str(), port);
    return nullptr;
  }

  if (type->s() == DHTResponseMessage::R || type->s() == DHTUnknownMessage::E) {
    DHTMessageTracker::Arrival arrival = tracker_.messageArrived(*message, ipAddress, port);
    // Without a matching query both fields are empty: nothing is acted on, and the null result
    // makes receiveMessage() report an unknown message.
    if (arrival.reply) {
      onMessageReceived(*arrival.reply);
    }
    if (arrival.callback) {
      arrival.reply->accept(*arrival.callback);
    }
    return std::move(arrival.reply);
  }

  auto query = dht_.getMessageFactory().createQueryMessage(*message, ipAddress, port);
  // A query from our own node must not reach onMessageReceived(), which would offer the node to
  // its own routing table.
  if (*query->getRemoteNode() == *dht_.getLocalNode()) {
    KV_LOG_INFO("Received DHT message from localnode.");
    return nullptr;
  }
  onMessageReceived(*query);
  return query;
}

void DHTMessageReceiver::onMessageReceived(DHTAbstractMessage& message)
{
  KV_LOG_INFO("Message received: %s", message.toString().c_str());
  // Validation comes first: if it throws, no action is taken and the sender is neither marked good
  // nor added.
  message.validate();
  message.doReceivedAction();
  message.getRemoteNode()->markGood();
  dht_.getRoutingTable().addGoodNode(message.getRemoteNode());
}

std::unique_ptr<DHTMessage> DHTMessageReceiver::handleUnknownMessage(ByteView datagram,
                                                                     const std::string& ipAddress,
                                                                     uint16_t port)
{
  auto message = dht_.getMessageFactory().createUnknownMessage(datagram, ipAddress, port);
  KV_LOG_INFO("Message received: %s", message->toString().c_str());
  return message;
}

void DHTMessageReceiver::handleTimeout()
{
  tracker_.handleTimeout();
}

} // namespace korvo
