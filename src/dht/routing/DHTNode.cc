/*
 * Makes node IDs from raw bytes or at random, and builds nodes and formats them as text.
 */
#include "dht/routing/DHTNode.h"

#include <algorithm>
#include <cassert>

#include "core/crypto/random.h"
#include "core/text/coding.h"
#include "core/text/fmt.h"

namespace korvo {

DHTID dht::toID(std::string_view bytes) noexcept
{
  assert(bytes.size() >= DHT_ID_LENGTH);
  DHTID id;
  std::copy_n(bytes.begin(), id.size(), id.begin());
  return id;
}

DHTID dht::randomID()
{
  DHTID id;
  util::generateRandomKey(id);
  return id;
}

std::string dht::toHex(const DHTID& id)
{
  return util::toHex(id);
}

DHTNode::DHTNode() : id_(dht::randomID()) {}

// Starting at 1, such a node turns bad at its fourth time-out (1 + 4 = 5, above MAX_FAILURES), one
// sooner than a node that markGood() has reset to 0.
DHTNode::DHTNode(const DHTID& id, std::string ipAddress, uint16_t port)
    : id_(id), ipAddress_(std::move(ipAddress)), port_(port), condition_(1)
{}

std::string DHTNode::toString() const
{
  return fmt("DHTNode ID=%s, Host=%s(%u), Condition=%d, RTT=%ld", dht::toHex(id_).c_str(),
             ipAddress_.c_str(), port_, condition_, rtt_.count());
}

} // namespace korvo
