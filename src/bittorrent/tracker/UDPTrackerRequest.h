#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/time/Timer.h"

namespace korvo {

class Command;

/// As on the wire (BEP 15).
enum UDPTrackerAction : uint32_t {
  UDPT_ACTION_CONNECT = 0,
  UDPT_ACTION_ANNOUNCE = 1,
  UDPT_ACTION_SCRAPE = 2,
  UDPT_ACTION_ERROR = 3,
};

/// As on the wire (BEP 15).
enum UDPTrackerEvent : uint32_t {
  UDPT_EVENT_NONE = 0,
  UDPT_EVENT_COMPLETED = 1,
  UDPT_EVENT_STARTED = 2,
  UDPT_EVENT_STOPPED = 3,
};

enum UDPTrackerState { UDPT_STATE_PENDING, UDPT_STATE_COMPLETE };

enum UDPTrackerError {
  UDPT_ERROR_NONE,
  /// The tracker answered with an error.
  UDPT_ERROR_TRACKER,
  UDPT_ERROR_TIMEOUT,
  /// The name could not be resolved, or the datagram not be sent.
  UDPT_ERROR_NETWORK,
  UDPT_ERROR_SHUTDOWN,
};

struct UDPTrackerReply {
  /// Seconds.
  int32_t interval = 0;
  int32_t leechers = 0;
  int32_t seeders = 0;
  std::vector<std::pair<std::string, uint16_t>> peers;
};

/// One request to a UDP tracker and its outcome, shared by the client and whoever waits for it.
struct UDPTrackerRequest {
  void complete(UDPTrackerError outcome) noexcept
  {
    state = UDPT_STATE_COMPLETE;
    error = outcome;
  }

  /// Numeric by the time the request reaches the client.
  std::string remoteAddr;
  uint16_t remotePort = 0;
  uint64_t connectionId = 0;
  UDPTrackerAction action = UDPT_ACTION_CONNECT;
  uint32_t transactionId = 0;
  std::string infohash;
  std::string peerId;
  int64_t downloaded = 0;
  int64_t left = 0;
  int64_t uploaded = 0;
  UDPTrackerEvent event = UDPT_EVENT_NONE;
  /// Our IPv4 address as a number; 0 leaves it to the tracker.
  uint32_t ip = 0;
  uint32_t key = 0;
  int32_t numWant = 0;
  /// Where peers reach us.
  uint16_t port = 0;
  UDPTrackerState state = UDPT_STATE_PENDING;
  /// Meaningful once complete.
  UDPTrackerError error = UDPT_ERROR_NONE;
  /// When it was last sent.
  Timer dispatched;
  /// How many sends went unanswered.
  int failCount = 0;
  std::optional<UDPTrackerReply> reply;
  /// The command to wake when the tracker answers, or null.
  Command* userData = nullptr;
};

} // namespace korvo
