// DHT datagrams, separated by "||": queries from strangers, and replies to one query of each kind.

#include "dht/SimulatedNetwork.h"
#include "dht/message/DHTMessageFactory.h"
#include "fuzz.h"

void korvo::fuzz::run(std::string_view input)
{
  using test::SimulatedNetwork;
  constexpr uint16_t STRANGER = 6881;

  SimulatedNetwork network;
  DHTInstance& dht = network.addDHT(test::idOf(1));
  const DHTMessageFactory& factory = dht.getMessageFactory();
  DHTMessageDispatcher& dispatcher = dht.getMessageDispatcher();
  // The node has the same port that the datagrams below come from, so that one of them can pass
  // for its reply to a query.
  const auto node = test::nodeAt(test::idOf(2), STRANGER);
  dispatcher.addMessageToQueue(factory.createPingMessage(node, "p"));
  dispatcher.addMessageToQueue(factory.createFindNodeMessage(node, {}, "f"));
  dispatcher.addMessageToQueue(factory.createGetPeersMessage(node, {}, "g"));
  dispatcher.addMessageToQueue(factory.createAnnouncePeerMessage(node, {}, 1, "token", "a"));

  while (!input.empty()) {
    // Runs ahead of each datagram, so the four queries are dealt with before the first one
    // arrives. For "a||b" it runs before "a" and before "b", and the call behind the loop handles
    // what "b" caused.
    network.settle(dht);
    // Nothing that arrives may throw here.
    require(accepts([&] {
      dht.getMessageReceiver().receiveMessage(SimulatedNetwork::ADDRESS, STRANGER,
                                              asBytes(takeUntil(input, "||")));
    }));
  }
  network.settle(dht);
}
