#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace korvo {

struct UDPTrackerRequest;

/// Decides when a torrent announces what to which tracker, and digests the answers. It does no
/// I/O: TrackerWatcherCommand carries the requests.
class BtAnnounce {
public:
  static constexpr std::chrono::seconds DEFAULT_ANNOUNCE_INTERVAL = std::chrono::minutes(2);

  // The keys of an HTTP tracker's reply.
  static constexpr std::string_view FAILURE_REASON = "failure reason";
  static constexpr std::string_view WARNING_MESSAGE = "warning message";
  static constexpr std::string_view TRACKER_ID = "tracker id";
  static constexpr std::string_view INTERVAL = "interval";
  static constexpr std::string_view MIN_INTERVAL = "min interval";
  static constexpr std::string_view COMPLETE = "complete";
  static constexpr std::string_view INCOMPLETE = "incomplete";
  static constexpr std::string_view PEERS = "peers";
  static constexpr std::string_view PEERS6 = "peers6";

  virtual ~BtAnnounce() = default;

  [[nodiscard]] virtual bool isAnnounceReady() const = 0;

  /// Empty when no announce is due.
  [[nodiscard]] virtual std::string getAnnounceUrl() = 0;

  /// Null when no announce is due.
  [[nodiscard]] virtual std::shared_ptr<UDPTrackerRequest>
  createUDPTrackerRequest(const std::string& remoteAddr, uint16_t remotePort) = 0;

  /// From here until its success or failure, no further announce is ready.
  virtual void announceStart() = 0;
  virtual void announceSuccess() = 0;
  virtual void announceFailure() = 0;

  [[nodiscard]] virtual bool isAllAnnounceFailed() const = 0;

  /// Starts the wait for the next regular announce, which begins with the first tier.
  virtual void resetAnnounce() = 0;

  /// Throws DlAbortEx, changing nothing, when the reply is malformed or a refusal.
  virtual void processAnnounceResponse(std::string_view reply) = 0;

  /// `request` holds a reply.
  virtual void processUDPTrackerResponse(const UDPTrackerRequest& request) = 0;

  /// The torrent has halted, and every tracker that knew of it was told or given up.
  [[nodiscard]] virtual bool noMoreAnnounce() const = 0;

  /// Shuffles the trackers within each tier.
  virtual void shuffleAnnounce() = 0;

  /// Holds until a tracker's next reply.
  virtual void overrideMinInterval(std::chrono::seconds interval) = 0;

  /// The port on which peers reach us.
  virtual void setTcpPort(uint16_t port) = 0;
};

} // namespace korvo
