/*
 * Turns decoded DHT dictionaries into typed query and reply objects, and builds the same objects
 * for sending. The two parsing methods read the common header fields, find or create the sender's
 * node, choose a message type by method name and then call the matching create method, so received
 * and locally built messages are constructed the same way. Fields are read through the helpers in
 * the unnamed namespace, which throw DlAbortEx when a required one is absent or malformed. A
 * caller of the parsing methods therefore gets a complete message or an exception.
 */
#include "dht/message/DHTMessageFactoryImpl.h"

#include "bittorrent/bittorrent_helper.h"
#include "core/Exception.h"
#include "core/log/log.h"
#include "core/text/coding.h"
#include "core/value/ValueBase.h"
#include "dht/DHTInstance.h"
#include "dht/routing/DHTRoutingTable.h"

namespace korvo {

namespace {

// An absent key and a value of another type end in the same exception. The returned reference
// points into dict and must not outlive it.
template <typename T>
const T& require(const Dict& dict, std::string_view key)
{
  const T* value = downcast<T>(dict.get(key));
  if (value == nullptr) {
    throw DlAbortEx(fmt("Malformed DHT message. Missing %s", std::string(key).c_str()));
  }
  return *value;
}

const std::string& getString(const Dict& dict, std::string_view key)
{
  return require<String>(dict, key).s();
}

const Dict& getDictionary(const Dict& dict, std::string_view key)
{
  return require<Dict>(dict, key);
}

// For optional fields: absence and a wrong type both give an empty view instead of an exception.
// The view refers to the string held by dict, so it is valid only as long as that string is.
std::string_view getStringOrEmpty(const Dict& dict, std::string_view key)
{
  const String* value = downcast<String>(dict.get(key));
  return value ? std::string_view(value->s()) : std::string_view();
}

// The length must match exactly: an ID that is one byte short or long is refused, not padded or
// cut.
DHTID validateID(std::string_view id)
{
  if (id.size() != DHT_ID_LENGTH) {
    throw DlAbortEx(fmt("Malformed DHT message. Invalid ID length. Expected:%lu, Actual:%lu",
                        DHT_ID_LENGTH, id.size()));
  }
  return dht::toID(id);
}

// The check runs on the full 64-bit value, before narrowing, because the cast alone would turn
// 65537 into port 1.
uint16_t validatePort(int64_t port)
{
  if (port <= 0 || port >= UINT16_MAX) {
    throw DlAbortEx(fmt("Malformed DHT message. Invalid port=%ld", port));
  }
  return static_cast<uint16_t>(port);
}

// Returns the exception instead of throwing it, so that the last branch of each caller visibly
// ends in a throw.
DlAbortEx unsupportedMethod(std::string_view method)
{
  // Anybody can choose this name: it must not bring line breaks into the log.
  return DlAbortEx(fmt("Unsupported message type: %s", util::escapePath(method).c_str()));
}

// Expects a list of code and text. Another length is only logged, while a wrong element type
// throws, and that only with INFO enabled, because the types are looked at after the level check.
// createResponseMessage() throws DlAbortEx right after this call anyway, so the message is given
// up in each case.
void logErrorMessage(const List& error)
{
  if (error.size() != 2) {
    KV_LOG_DEBUG("e doesn't have 2 elements.");
    return;
  }
  if (!LogFactory::getInstance().levelEnabled(Logger::INFO)) {
    return;
  }
  const String* text = downcast<String>(error.get(1));
  if (text == nullptr) {
    throw DlAbortEx(fmt("Malformed DHT message. element[%lu] is not String.", 1UL));
  }
  const Integer* code = downcast<Integer>(error.get(0));
  if (code == nullptr) {
    throw DlAbortEx(fmt("Malformed DHT message. element[%lu] is not Integer.", 0UL));
  }
  // The text is chosen by the sender, so it is percent-encoded before it reaches the log.
  KV_LOG_INFO("Received Error DHT message. code=%ld, msg=%s", code->i(),
              util::percentEncode(text->s()).c_str());
}

// The string is a run of fixed-size entries, so the length alone tells the count. With 20-byte IDs
// and 6-byte IPv4 addresses a unit is 26 bytes: 52 bytes hold two nodes, and 50 bytes are refused
// as a whole. An absent key gives an empty string, and so an empty list.
DHTNodes extractNodes(const Dict& response, int family)
{
  std::string_view packed = getStringOrEmpty(response, DHTNodesReplyMessage::getNodesKey(family));
  const size_t unit = DHT_ID_LENGTH + bittorrent::getCompactLength(family);
  if (packed.size() % unit != 0) {
    throw DlAbortEx(fmt("Nodes length is not multiple of %d", static_cast<int>(unit)));
  }
  DHTNodes nodes;
  // The check above ensures that a whole unit is left at each step; remove_prefix() must not go
  // past the end.
  for (; !packed.empty(); packed.remove_prefix(unit)) {
    // The helpers here and below receive all that is left, not one entry, so they must read only
    // the leading bytes they need.
    auto [ipAddress, port] =
        bittorrent::unpackcompact(asBytes(packed.substr(DHT_ID_LENGTH)), family);
    // An entry whose address does not unpack is skipped, and the entries after it are still read.
    if (!ipAddress.empty()) {
      nodes.push_back(std::make_shared<DHTNode>(dht::toID(packed), std::move(ipAddress), port));
    }
  }
  return nodes;
}

// Entries that are no strings, or whose length does not fit the family, are skipped one by one, so
// a bad entry does not spoil the reply. A missing list gives no peers: a node that knows none
// answers with nodes alone. MAX_SENT is not applied to what we receive.
DHTPeerList extractPeers(const Dict& response, int family)
{
  DHTPeerList peers;
  if (const List* values = downcast<List>(response.get(DHTGetPeersReplyMessage::VALUES))) {
    for (const auto& value : *values) {
      const String* address = downcast<String>(value);
      if (address && address->s().size() == bittorrent::getCompactLength(family)) {
        peers.addresses.push_back(address->s());
      }
    }
  }
  // Only accepted addresses count here, whereas DHTPeerList::offer() also counts those it does not
  // keep.
  peers.total = peers.addresses.size();
  return peers;
}

} // namespace

// A message type built here must take the envelope as its first constructor argument, followed by
// its own values in the order given.
template <typename Message, typename... Values>
std::unique_ptr<Message> DHTMessageFactoryImpl::create(NodePtr remoteNode,
                                                       std::string transactionID,
                                                       Values&&... values) const
{
  return std::make_unique<Message>(
      DHTEnvelope{dht_, std::move(remoteNode), std::move(transactionID)},
      std::forward<Values>(values)...);
}

// The ID is checked for length before the lookup. A newly made node is not entered into the
// routing table here.
DHTMessageFactoryImpl::NodePtr DHTMessageFactoryImpl::getRemoteNode(const Dict& body,
                                                                    const std::string& ipAddress,
                                                                    uint16_t port) const
{
  const DHTID id = validateID(getString(body, DHTMessage::ID));
  NodePtr known = dht_.getRoutingTable().getNode(id, ipAddress, port);
  return known ? known : std::make_shared<DHTNode>(id, ipAddress, port);
}

// The common fields are checked before the sender is looked up. The token of an announce_peer
// query is merely copied; judging it is left to DHTAnnouncePeerMessage::validate().
std::unique_ptr<DHTQueryMessage>
DHTMessageFactoryImpl::createQueryMessage(const Dict& message, const std::string& ipAddress,
                                          uint16_t port) const
{
  const std::string& method = getString(message, DHTQueryMessage::Q);
  // These are references into message. The create methods take the transaction ID by value, so the
  // query gets its own copy.
  const std::string& transactionID = getString(message, DHTMessage::T);
  const std::string& type = getString(message, DHTMessage::Y);
  const Dict& arguments = getDictionary(message, DHTQueryMessage::A);
  // The same constant is the key of the method name and the type value that marks a query.
  if (type != DHTQueryMessage::Q) {
    throw DlAbortEx("Malformed DHT message. y != q");
  }
  const NodePtr node = getRemoteNode(arguments, ipAddress, port);
  // Called only in the branches whose method has such an argument, so a ping is not refused for
  // lacking a target.
  const auto idArgument = [&](std::string_view key) {
    return validateID(getString(arguments, key));
  };

  std::unique_ptr<DHTQueryMessage> query;
  if (method == DHTPingMessage::PING) {
    query = createPingMessage(node, transactionID);
  } else if (method == DHTFindNodeMessage::FIND_NODE) {
    query = createFindNodeMessage(node, idArgument(DHTFindNodeMessage::TARGET_NODE), transactionID);
  } else if (method == DHTGetPeersMessage::GET_PEERS) {
    query = createGetPeersMessage(node, idArgument(DHTGetPeersMessage::INFO_HASH), transactionID);
  } else if (method == DHTAnnouncePeerMessage::ANNOUNCE_PEER) {
    const DHTID infoHash = idArgument(DHTAnnouncePeerMessage::INFO_HASH);
    const uint16_t tcpPort =
        validatePort(require<Integer>(arguments, DHTAnnouncePeerMessage::PORT).i());
    query = createAnnouncePeerMessage(node, infoHash, tcpPort,
                                      getString(arguments, DHTAnnouncePeerMessage::TOKEN),
                                      transactionID);
  } else {
    throw unsupportedMethod(method);
  }
  // The version is optional: without one, the query gets an empty string.
  query->setVersion(getStringOrEmpty(message, DHTMessage::V));
  return query;
}

// A reply does not name its method, so the caller must pass that of the query it answers. The
// method decides which fields are read: nodes in a reply to a ping are ignored.
std::unique_ptr<DHTResponseMessage>
DHTMessageFactoryImpl::createResponseMessage(std::string_view method, const Dict& message,
                                             const std::string& ipAddress, uint16_t port) const
{
  const std::string& transactionID = getString(message, DHTMessage::T);
  const std::string& type = getString(message, DHTMessage::Y);
  // This comes before the lookup of the response dictionary, which an error message does not have;
  // otherwise a missing field would be reported instead of the error.
  if (type == DHTUnknownMessage::E) {
    logErrorMessage(require<List>(message, DHTUnknownMessage::E));
    throw DlAbortEx("Received Error DHT message.");
  }
  if (type != DHTResponseMessage::R) {
    throw DlAbortEx(fmt("Malformed DHT message. y != r: y=%s", util::percentEncode(type).c_str()));
  }
  const Dict& response = getDictionary(message, DHTResponseMessage::R);
  const NodePtr node = getRemoteNode(response, ipAddress, port);
  // Selects both the nodes key and the compact address length, so nodes listed under the other
  // family's key are not read.
  const int family = dht_.getFamily();

  std::unique_ptr<DHTResponseMessage> reply;
  if (method == DHTPingMessage::PING) {
    reply = createPingReplyMessage(node, transactionID);
  } else if (method == DHTFindNodeMessage::FIND_NODE) {
    reply = createFindNodeReplyMessage(node, extractNodes(response, family), transactionID);
  } else if (method == DHTGetPeersMessage::GET_PEERS) {
    DHTNodes nodes = extractNodes(response, family);
    // The token is required: without it the reply is refused, even if it names peers or nodes.
    reply = createGetPeersReplyMessage(node, std::move(nodes), extractPeers(response, family),
                                       getString(response, DHTGetPeersReplyMessage::TOKEN),
                                       transactionID);
  } else if (method == DHTAnnouncePeerMessage::ANNOUNCE_PEER) {
    reply = createAnnouncePeerReplyMessage(node, transactionID);
  } else {
    throw unsupportedMethod(method);
  }
  reply->setVersion(getStringOrEmpty(message, DHTMessage::V));
  return reply;
}

// For this and the other create methods, remoteNode is the opposite side in both directions: the
// sender of a received message, or the recipient of one to be sent.
std::unique_ptr<DHTPingMessage>
DHTMessageFactoryImpl::createPingMessage(NodePtr remoteNode, std::string transactionID) const
{
  return create<DHTPingMessage>(std::move(remoteNode), std::move(transactionID));
}

std::unique_ptr<DHTFindNodeMessage>
DHTMessageFactoryImpl::createFindNodeMessage(NodePtr remoteNode, const DHTID& targetID,
                                             std::string transactionID) const
{
  return create<DHTFindNodeMessage>(std::move(remoteNode), std::move(transactionID), targetID);
}

std::unique_ptr<DHTGetPeersMessage>
DHTMessageFactoryImpl::createGetPeersMessage(NodePtr remoteNode, const DHTID& infoHash,
                                             std::string transactionID) const
{
  return create<DHTGetPeersMessage>(std::move(remoteNode), std::move(transactionID), infoHash);
}

// The port is taken as it is; only one from a received query has passed validatePort().
std::unique_ptr<DHTAnnouncePeerMessage>
DHTMessageFactoryImpl::createAnnouncePeerMessage(NodePtr remoteNode, const DHTID& infoHash,
                                                 uint16_t tcpPort, std::string token,
                                                 std::string transactionID) const
{
  return create<DHTAnnouncePeerMessage>(std::move(remoteNode), std::move(transactionID), infoHash,
                                        tcpPort, std::move(token));
}

// The transaction ID must be that of the query being answered, because the other side matches
// replies to its queries by it.
std::unique_ptr<DHTPingReplyMessage>
DHTMessageFactoryImpl::createPingReplyMessage(NodePtr remoteNode, std::string transactionID) const
{
  return create<DHTPingReplyMessage>(std::move(remoteNode), std::move(transactionID));
}

std::unique_ptr<DHTFindNodeReplyMessage>
DHTMessageFactoryImpl::createFindNodeReplyMessage(NodePtr remoteNode, DHTNodes closestKNodes,
                                                  std::string transactionID) const
{
  return create<DHTFindNodeReplyMessage>(std::move(remoteNode), std::move(transactionID),
                                         std::move(closestKNodes));
}

// Neither list is cut or filtered here. For a reply of ours, that happens in offer() and when the
// body is written.
std::unique_ptr<DHTGetPeersReplyMessage>
DHTMessageFactoryImpl::createGetPeersReplyMessage(NodePtr remoteNode, DHTNodes closestKNodes,
                                                  DHTPeerList values, std::string token,
                                                  std::string transactionID) const
{
  return create<DHTGetPeersReplyMessage>(std::move(remoteNode), std::move(transactionID),
                                         std::move(closestKNodes), std::move(values),
                                         std::move(token));
}

std::unique_ptr<DHTAnnouncePeerReplyMessage>
DHTMessageFactoryImpl::createAnnouncePeerReplyMessage(NodePtr remoteNode,
                                                      std::string transactionID) const
{
  return create<DHTAnnouncePeerReplyMessage>(std::move(remoteNode), std::move(transactionID));
}

// Does not go through create(): this message takes the raw datagram and its source address instead
// of an envelope.
std::unique_ptr<DHTUnknownMessage>
DHTMessageFactoryImpl::createUnknownMessage(ByteView datagram, const std::string& ipAddress,
                                            uint16_t port) const
{
  return std::make_unique<DHTUnknownMessage>(datagram, ipAddress, port);
}

} // namespace korvo
