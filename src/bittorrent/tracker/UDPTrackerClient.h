#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bittorrent/tracker/UDPTrackerRequest.h"
#include "core/bytes.h"
#include "core/time/Timer.h"

namespace korvo {

/// Speaks the UDP tracker protocol (BEP 15) for all torrents of an engine. It has no socket and no
/// timer: on each of its runs the carrier, which is the IPv4 DHT,
///
///   - passes every datagram that is not the DHT's to receiveReply(),
///   - calls handleTimeout(),
///   - sends what createRequest() gives, following each with requestSent() or requestFail().
///
///   addRequest --> pending --> in flight --> complete
///                   |   ^ ^-------' resent once
///                   v   |
///           waiting for a connection id
class UDPTrackerClient {
public:
  struct Datagram {
    std::string data;
    std::string remoteAddr;
    uint16_t remotePort = 0;
  };

  UDPTrackerClient() = default;
  /// Fails what is left, as failAll() does.
  ~UDPTrackerClient();
  UDPTrackerClient(const UDPTrackerClient&) = delete;
  UDPTrackerClient& operator=(const UDPTrackerClient&) = delete;

  void addRequest(std::shared_ptr<UDPTrackerRequest> request);

  /// The next datagram to send, if there is any.
  [[nodiscard]] std::optional<Datagram> createRequest(const Timer& now);
  void requestSent(const Timer& now);
  void requestFail(UDPTrackerError error);

  /// Returns the request that the datagram answers, or null when the datagram was dropped.
  std::shared_ptr<UDPTrackerRequest> receiveReply(ByteView data, const std::string& remoteAddr,
                                                  uint16_t remotePort, const Timer& now);

  /// Resends after 5 seconds of silence, and gives up after another 10.
  void handleTimeout(const Timer& now);

  /// Completes every request with UDPT_ERROR_SHUTDOWN.
  void failAll() noexcept;

  /// Watchers may still have something to send: a graceful shutdown waits for them.
  [[nodiscard]] int getNumWatchers() const noexcept { return numWatchers_; }
  void increaseWatchers() noexcept { ++numWatchers_; }
  void decreaseWatchers() noexcept { --numWatchers_; }

private:
  using RequestPtr = std::shared_ptr<UDPTrackerRequest>;
  using Tracker = std::pair<std::string, uint16_t>;

  enum ConnectionState { UDPT_CONNECTION_CONNECTING, UDPT_CONNECTION_CONNECTED };

  struct UDPTrackerConnection {
    ConnectionState state = UDPT_CONNECTION_CONNECTING;
    uint64_t connectionId = 0;
    Timer lastUpdated;
  };

  /// Null when there is none, or it has expired.
  const UDPTrackerConnection* getConnectionId(const Tracker& tracker, const Timer& now);

  /// The request whose datagram createRequest() gave last; null when there is none.
  RequestPtr takePendingRequest();

  /// Takes the request that the reply `data` answers out of the in-flight queue.
  RequestPtr takeInflightRequest(ByteView data, const Tracker& tracker);

  RequestPtr receiveConnect(ByteView data, const Tracker& tracker, const Timer& now);
  RequestPtr receiveAnnounce(ByteView data, const Tracker& tracker);
  RequestPtr receiveError(ByteView data, const Tracker& tracker);

  /// Completes `request`; a connect request takes the announces for its tracker with it.
  void fail(UDPTrackerRequest& request, UDPTrackerError error);
  void failConnect(const Tracker& tracker, UDPTrackerError error);

  std::map<Tracker, UDPTrackerConnection> connections_;
  std::deque<RequestPtr> inflightRequests_;
  std::deque<RequestPtr> pendingRequests_;
  std::deque<RequestPtr> connectWaitingRequests_;
  int numWatchers_ = 0;
};

} // namespace korvo
