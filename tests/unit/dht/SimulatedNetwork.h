#pragma once

#include <sys/socket.h>

#include <deque>
#include <functional>
#include <vector>

#include "core/time/Timer.h"
#include "dht/DHTInstance.h"
#include "dht/routing/DHTNode.h"
#include "dht/task/DHTTask.h"
#include "dht/task/DHTTaskQueue.h"
#include "dht/transport/DHTConnection.h"
#include "dht/transport/DHTMessageDispatcher.h"
#include "dht/transport/DHTMessageReceiver.h"

namespace korvo::test {

/// An ID that starts with the given bytes and goes on with zeros.
inline DHTID idOf(uint8_t first, uint8_t second = 0)
{
  return {first, second};
}

/// Real DHTs whose datagrams travel through memory. All have one address, and differ by port.
class SimulatedNetwork {
public:
  static constexpr const char* ADDRESS = "127.0.0.1";
  static constexpr std::chrono::seconds TIMEOUT{10};

  struct Datagram {
    uint16_t from;
    uint16_t to;
    std::string data;
  };

  /// The first DHT gets port 1, the second port 2, and so on.
  DHTInstance& addDHT(const DHTID& id, const BtRegistry* registry = nullptr)
  {
    const auto port = static_cast<uint16_t>(dhts_.size() + 1);
    return *dhts_.emplace_back(
        std::make_unique<DHTInstance>(AF_INET, std::make_shared<DHTNode>(id, ADDRESS, port),
                                      std::make_unique<Link>(*this, port), TIMEOUT, registry));
  }

  /// Runs the task to its end, letting time pass whenever the network is silent.
  void run(DHTInstance& dht, const std::shared_ptr<DHTTask>& task)
  {
    dht.getTaskQueue().addImmediateTask(task);
    dht.getTaskQueue().executeTask();
    for (settle(dht); !task->finished(); settle(dht)) {
      global::wallclock().advance(TIMEOUT);
      dht.getMessageReceiver().handleTimeout();
    }
  }

  /// Sends what `dht` has queued, and all that follows from it.
  void settle(DHTInstance& dht)
  {
    dht.getMessageDispatcher().sendMessages();
    for (; !inTransit_.empty(); inTransit_.pop_front()) {
      const Datagram& datagram = sent.emplace_back(inTransit_.front());
      if (datagram.to <= dhts_.size()) {
        DHTInstance& receiver = *dhts_[datagram.to - 1];
        receiver.getMessageReceiver().receiveMessage(ADDRESS, datagram.from,
                                                     asBytes(datagram.data));
        receiver.getMessageDispatcher().sendMessages();
      } else if (std::string answer = stranger ? stranger(datagram) : ""; !answer.empty()) {
        inTransit_.push_back({datagram.to, datagram.from, std::move(answer)});
      }
    }
  }

  /// Answers for the ports that no DHT has; "" is silence.
  std::function<std::string(const Datagram&)> stranger;
  /// While true, no connection takes a datagram.
  bool congested = false;
  std::deque<Datagram> sent;

private:
  class Link final : public DHTConnection {
  public:
    Link(SimulatedNetwork& network, uint16_t port) : network_(network), port_(port) {}

    size_t receiveMessage(MutableByteView /*buffer*/, Endpoint& /*sender*/) override { return 0; }
    size_t sendMessage(ByteView data, const std::string& /*ipAddress*/, uint16_t port) override
    {
      if (network_.congested) {
        return 0;
      }
      network_.inTransit_.push_back({port_, port, std::string(asChars(data))});
      return data.size();
    }

  private:
    SimulatedNetwork& network_;
    uint16_t port_;
  };

  std::vector<std::unique_ptr<DHTInstance>> dhts_;
  std::deque<Datagram> inTransit_;
};

/// A node at the network's address, as if heard of from somebody.
inline std::shared_ptr<DHTNode> nodeAt(const DHTID& id, uint16_t port)
{
  return std::make_shared<DHTNode>(id, SimulatedNetwork::ADDRESS, port);
}

} // namespace korvo::test
