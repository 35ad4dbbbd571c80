#pragma once

#include <array>
#include <memory>

#include "core/bytes.h"
#include "net/poll/Command.h"

namespace korvo {

class DHTInstance;
class DownloadEngine;
class SocketCore;
class UDPTrackerClient;
struct Endpoint;

/// The routine command that moves one DHT: it starts tasks, reads datagrams, notices time-outs and
/// sends what all that has queued. The datagrams of UDP trackers go through the same socket.
///
/// The DHT runs for as long as this command lives: its end takes the DHT out of the registries and
/// frees the port, so that a later torrent can start another.
class DHTInteractionCommand final : public Command {
public:
  /// A flood must leave the other commands their turn.
  static constexpr int MAX_DATAGRAMS_PER_TURN = 256;

  /// `socket` is the one behind the DHT's connection.
  DHTInteractionCommand(cuid_t cuid, DownloadEngine& engine, std::shared_ptr<DHTInstance> dht,
                        std::shared_ptr<SocketCore> socket,
                        std::shared_ptr<UDPTrackerClient> trackerClient);
  ~DHTInteractionCommand() override;

  bool execute() override;

private:
  [[nodiscard]] bool isDone() const;
  void receiveDatagrams();
  void receiveTrackerReply(ByteView datagram, const Endpoint& sender);
  void sendTrackerRequests();

  DownloadEngine& engine_;
  std::shared_ptr<DHTInstance> dht_;
  std::shared_ptr<SocketCore> socket_;
  std::shared_ptr<UDPTrackerClient> trackerClient_;
  std::array<uint8_t, 64_KiB> buffer_{};
};

} // namespace korvo
