/*
 * Writes the bodies of replies and acts on received ones. For sending, getResponse() lists nodes
 * and peers in compact form and leaves out addresses whose length does not fit this DHT's family.
 * On receipt, a find_node reply feeds its nodes to the routing table, and accept() passes a reply
 * to a callback according to its concrete type.
 */
#include "dht/message/DHTReplies.h"

#include <sys/socket.h>

#include "bittorrent/bittorrent_helper.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"
#include "core/value/ValueBase.h"
#include "dht/DHTInstance.h"
#include "dht/message/DHTMessageCallback.h"
#include "dht/routing/DHTBucket.h"
#include "dht/routing/DHTRoutingTable.h"

namespace korvo {

// The static type of *this selects the visit() overload, so each concrete reply needs its own
// accept(), although the bodies look alike.
void DHTPingReplyMessage::accept(DHTMessageCallback& callback) const
{
  callback.visit(*this);
}

DHTNodesReplyMessage::DHTNodesReplyMessage(DHTEnvelope envelope, DHTNodes closestKNodes)
    : DHTResponseMessage(std::move(envelope)), closestKNodes_(std::move(closestKNodes))
{}

std::string_view DHTNodesReplyMessage::getNodesKey(int family) noexcept
{
  return family == AF_INET ? NODES : NODES6;
}

void DHTNodesReplyMessage::putNodes(Dict& response) const
{
  const int family = getDHT().getFamily();
  const size_t addressLength = bittorrent::getCompactLength(family);
  // Entries are appended whole, so testing for less than this before each append stops at exactly
  // K entries, or K * 26 bytes with 20-byte IDs and IPv4.
  const size_t fullLength = DHTBucket::K * (DHT_ID_LENGTH + addressLength);
  std::string packed;
  for (const auto& node : closestKNodes_) {
    const std::string address = bittorrent::packcompact(node->getIPAddress(), node->getPort());
    // The length reveals the family. A skipped node uses up no place, so a later one can still be
    // written.
    if (address.size() == addressLength && packed.size() < fullLength) {
      packed.append(asChars(node->getID())).append(address);
    }
  }
  response.put(getNodesKey(family), std::move(packed));
}

void DHTFindNodeReplyMessage::doReceivedAction()
{
  for (const auto& node : getClosestKNodes()) {
    // The other side may count us among the closest nodes, and we must not become an entry in our
    // own table.
    if (*node != *getLocalNode()) {
      getDHT().getRoutingTable().addNode(node);
    }
  }
}

void DHTFindNodeReplyMessage::accept(DHTMessageCallback& callback) const
{
  callback.visit(*this);
}

// Writes the nodes key even if the list is empty, unlike the get_peers reply.
std::unique_ptr<Dict> DHTFindNodeReplyMessage::getResponse() const
{
  auto response = createBody();
  putNodes(*response);
  return response;
}

std::string DHTFindNodeReplyMessage::toStringOptional() const
{
  return fmt("nodes=%lu", getClosestKNodes().size());
}

void DHTPeerList::offer(const std::string& ipAddress, uint16_t port)
{
  ++total;
  // After 30 calls, total is 30 and addresses holds the first 25.
  if (addresses.size() < MAX_SENT) {
    addresses.push_back(bittorrent::packcompact(ipAddress, port));
  }
}

DHTGetPeersReplyMessage::DHTGetPeersReplyMessage(DHTEnvelope envelope, DHTNodes closestKNodes,
                                                 DHTPeerList values, std::string token)
    : DHTNodesReplyMessage(std::move(envelope), std::move(closestKNodes)),
      values_(std::move(values)), token_(std::move(token))
{}

void DHTGetPeersReplyMessage::accept(DHTMessageCallback& callback) const
{
  callback.visit(*this);
}

std::unique_ptr<Dict> DHTGetPeersReplyMessage::getResponse() const
{
  auto response = createBody();
  response->put(TOKEN, token_);
  if (!getClosestKNodes().empty()) {
    putNodes(*response);
  }
  if (!getValues().empty()) {
    auto values = List::g();
    for (const std::string& address : getValues()) {
      // offer() packs addresses of either family, so the unfitting ones are dropped here.
      if (address.size() == bittorrent::getCompactLength(getDHT().getFamily())) {
        values->append(address);
      }
    }
    response->put(VALUES, std::move(values));
  }
  return response;
}

std::string DHTGetPeersReplyMessage::toStringOptional() const
{
  // Logs the total, which can exceed the number of addresses sent.
  return fmt("token=%s, values=%lu, nodes=%lu", util::toHex(token_).c_str(), values_.total,
             getClosestKNodes().size());
}

void DHTAnnouncePeerReplyMessage::accept(DHTMessageCallback& callback) const
{
  callback.visit(*this);
}

} // namespace korvo
