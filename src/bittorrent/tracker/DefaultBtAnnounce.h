#pragma once

#include <optional>

#include "bittorrent/tracker/AnnounceList.h"
#include "bittorrent/tracker/BtAnnounce.h"
#include "core/time/Timer.h"

namespace korvo {

class BtRuntime;
class Dict;
class DownloadContext;
class Option;
class PeerStorage;
class PieceStorage;
class ValueBase;

class DefaultBtAnnounce final : public BtAnnounce {
public:
  /// `context`, which gives the trackers, and `option` must outlive the announcer.
  DefaultBtAnnounce(DownloadContext& context, const Option& option,
                    std::shared_ptr<BtRuntime> btRuntime,
                    std::shared_ptr<PieceStorage> pieceStorage,
                    std::shared_ptr<PeerStorage> peerStorage);

  /// The time between regular announces, whatever the trackers ask; 0 leaves it to them.
  void setUserInterval(std::chrono::seconds interval) noexcept { userInterval_ = interval; }

  [[nodiscard]] bool isAnnounceReady() const override;
  [[nodiscard]] std::string getAnnounceUrl() override;
  [[nodiscard]] std::shared_ptr<UDPTrackerRequest>
  createUDPTrackerRequest(const std::string& remoteAddr, uint16_t remotePort) override;
  void announceStart() override;
  void announceSuccess() override;
  void announceFailure() override;
  [[nodiscard]] bool isAllAnnounceFailed() const override;
  void resetAnnounce() override;
  void processAnnounceResponse(std::string_view reply) override;
  void processUDPTrackerResponse(const UDPTrackerRequest& request) override;
  [[nodiscard]] bool noMoreAnnounce() const override;
  void shuffleAnnounce() override;
  void overrideMinInterval(std::chrono::seconds interval) override;
  void setTcpPort(uint16_t port) override;

private:
  [[nodiscard]] bool isStoppedAnnounceReady() const;
  [[nodiscard]] bool isCompletedAnnounceReady() const;
  [[nodiscard]] bool isDefaultAnnounceReady() const;

  /// Chooses the tier and the event of the next announce; false when none is due.
  bool adjustAnnounceList();

  [[nodiscard]] int numWant() const noexcept;
  [[nodiscard]] int64_t bytesLeft() const;
  void readIntervals(const Dict& reply);
  void addPeers(const ValueBase& peerData, int family);

  DownloadContext& context_;
  const Option& option_;
  std::shared_ptr<BtRuntime> btRuntime_;
  std::shared_ptr<PieceStorage> pieceStorage_;
  std::shared_ptr<PeerStorage> peerStorage_;
  AnnounceList announceList_;
  bool inFlight_ = false;
  /// Unset until the first announce has ended, which is therefore due at once.
  std::optional<Timer> prevAnnounce_;
  std::chrono::seconds interval_ = DEFAULT_ANNOUNCE_INTERVAL;
  std::chrono::seconds minInterval_ = DEFAULT_ANNOUNCE_INTERVAL;
  std::chrono::seconds userInterval_{0};
  std::string trackerId_;
  uint16_t tcpPort_ = 0;
};

} // namespace korvo
