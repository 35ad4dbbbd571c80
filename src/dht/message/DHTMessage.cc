/*
 * Builds outgoing KRPC messages in layers, and describes messages for the log.
 * getBencodedMessage() writes the common keys, then calls fillMessage(), where the query or
 * response class adds its own. The arguments or results default to createBody(), so a message with
 * nothing to add still carries our ID.
 */
#include "dht/message/DHTMessage.h"

#include "core/crypto/random.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"
#include "core/value/bencode2.h"
#include "dht/DHTInstance.h"
#include "dht/transport/DHTConnection.h"

namespace korvo {

namespace {

// The result is raw bytes, not text, which is why toString() prints it in hexadecimal.
std::string generateTransactionID()
{
  constexpr size_t LENGTH = 4;
  std::string id(LENGTH, '\0');
  util::generateRandomData(asMutableBytes(id));
  return id;
}

} // namespace

DHTAbstractMessage::DHTAbstractMessage(DHTEnvelope envelope) : envelope_(std::move(envelope))
{
  // A reply must keep the ID of its query, by which the asker matches the two, so only an empty
  // one is replaced.
  if (envelope_.transactionID.empty()) {
    envelope_.transactionID = generateTransactionID();
  }
}

const std::shared_ptr<DHTNode>& DHTAbstractMessage::getLocalNode() const noexcept
{
  return getDHT().getLocalNode();
}

std::unique_ptr<Dict> DHTAbstractMessage::createBody() const
{
  auto body = Dict::g();
  body->put(ID, String::g(getLocalNode()->getID()));
  return body;
}

std::string DHTAbstractMessage::getBencodedMessage() const
{
  Dict message;
  message.put(T, getTransactionID());
  message.put(Y, getType());
  message.put(V, version_);
  fillMessage(message);
  return bencode2::encode(&message);
}

bool DHTAbstractMessage::send() const
{
  const std::string datagram = getBencodedMessage();
  const DHTNode& node = *getRemoteNode();
  // A count short of the full length, such as 0 for a datagram of 60 bytes, gives false.
  return getDHT().getConnection().sendMessage(asBytes(datagram), node.getIPAddress(),
                                              node.getPort()) == datagram.size();
}

std::string DHTAbstractMessage::toString() const
{
  const DHTNode& node = *getRemoteNode();
  // Both formats share one argument list, so their placeholders must change together. The version
  // is percent-encoded because it may hold a NUL, as the default does, at which %s would stop.
  return fmt(isReply() ? "dht response %s TransactionID=%s Remote:%s(%u), id=%s, v=%s, %s"
                       : "dht query %s TransactionID=%s Remote:%s(%u), id=%s, v=%s, %s",
             getMessageType(), util::toHex(getTransactionID()).c_str(), node.getIPAddress().c_str(),
             node.getPort(), dht::toHex(node.getID()).c_str(),
             util::torrentPercentEncode(version_).c_str(), toStringOptional().c_str());
}

std::unique_ptr<Dict> DHTQueryMessage::getArgument() const
{
  return createBody();
}

void DHTQueryMessage::fillMessage(Dict& message) const
{
  message.put(Q, getMessageType());
  message.put(A, getArgument());
}

std::unique_ptr<Dict> DHTResponseMessage::getResponse() const
{
  return createBody();
}

void DHTResponseMessage::fillMessage(Dict& message) const
{
  message.put(R, getResponse());
}

// substr() takes what there is, so a datagram of 3 bytes, or none, is no error. The bytes are
// copied, so the message does not depend on the receive buffer.
DHTUnknownMessage::DHTUnknownMessage(ByteView datagram, std::string ipAddress, uint16_t port)
    : firstBytes_(asChars(datagram).substr(0, 8)), length_(datagram.size()),
      ipAddress_(std::move(ipAddress)), port_(port)
{}

std::string DHTUnknownMessage::toString() const
{
  return fmt("dht unknown Remote:%s(%u) length=%lu, first 8 bytes(hex)=%s", ipAddress_.c_str(),
             port_, length_, util::toHex(firstBytes_).c_str());
}

} // namespace korvo
