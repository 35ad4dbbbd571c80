#pragma once

#include <memory>
#include <string>

namespace korvo {

class BtAnnounce;
class Command;
class DownloadEngine;
class RequestGroup;
class UDPTrackerClient;
struct UDPTrackerRequest;

/// One announce on its way. It wakes the command that waits for it when the tracker has answered;
/// that command must outlive it.
class AnnRequest {
public:
  AnnRequest() = default;
  virtual ~AnnRequest() = default;
  AnnRequest(const AnnRequest&) = delete;
  AnnRequest& operator=(const AnnRequest&) = delete;

  /// A request that cannot be started has stopped() at once, without success().
  virtual void issue() = 0;

  /// Aborts it. It may take a turn to have stopped().
  virtual void stop() = 0;

  [[nodiscard]] virtual bool stopped() const = 0;
  /// Whether it ended with an answer.
  [[nodiscard]] virtual bool success() const = 0;

  /// Hands the answer to `announce`; false when it was of no use.
  virtual bool processResponse(BtAnnounce& announce) = 0;
};

/// Fetches an announce URL into memory, as a download that is in no queue.
class HTTPAnnRequest final : public AnnRequest {
public:
  /// The download takes its options from `torrent`.
  HTTPAnnRequest(DownloadEngine& engine, Command& waiter, const RequestGroup& torrent,
                 const std::string& url);
  ~HTTPAnnRequest() override;

  void issue() override;
  void stop() override;
  [[nodiscard]] bool stopped() const override;
  [[nodiscard]] bool success() const override;
  bool processResponse(BtAnnounce& announce) override;

private:
  DownloadEngine& engine_;
  std::shared_ptr<RequestGroup> group_;
};

/// Has the tracker's name resolved, and then leaves the request to the UDP tracker client.
class UDPAnnRequest final : public AnnRequest {
public:
  /// A null `request` has stopped() from the start.
  UDPAnnRequest(DownloadEngine& engine, Command& waiter, std::shared_ptr<UDPTrackerClient> client,
                std::shared_ptr<UDPTrackerRequest> request);
  ~UDPAnnRequest() override;

  void issue() override;
  void stop() override;
  [[nodiscard]] bool stopped() const override;
  [[nodiscard]] bool success() const override;
  bool processResponse(BtAnnounce& announce) override;

private:
  DownloadEngine& engine_;
  std::shared_ptr<UDPTrackerClient> client_;
  std::shared_ptr<UDPTrackerRequest> request_;
};

} // namespace korvo
