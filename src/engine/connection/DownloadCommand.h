#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "engine/connection/AbstractCommand.h"

namespace korvo {

class PeerStat;
class StreamFilter;

/// Moves a response body from the socket through the filter chain into the download's segments,
/// one read per turn, under the speed limits.
class DownloadCommand : public AbstractCommand {
public:
  /// The download's storage must be set up. The grace time and the lowest speed start as the
  /// options "startup-idle-time" and "lowest-speed-limit" say.
  DownloadCommand(cuid_t cuid, std::shared_ptr<Request> request,
                  std::shared_ptr<FileEntry> fileEntry, RequestGroup& group, DownloadEngine& engine,
                  std::shared_ptr<SocketCore> socket,
                  std::shared_ptr<SocketRecvBuffer> socketRecvBuffer);
  ~DownloadCommand() override;

  /// Puts a decoder in front of the chain; null changes nothing.
  void installStreamFilter(std::unique_ptr<StreamFilter> filter);
  /// The head of the chain.
  [[nodiscard]] StreamFilter& getStreamFilter() const noexcept { return *streamFilter_; }

  void setStartupIdleTime(std::chrono::seconds time) noexcept { startupIdleTime_ = time; }
  /// Bytes per second; 0 switches the check off.
  void setLowestDownloadSpeedLimit(int limit) noexcept { lowestDownloadSpeedLimit_ = limit; }

protected:
  bool executeInternal() override;
  [[nodiscard]] bool noCheck() const override { return lowestDownloadSpeedLimit_ > 0; }

  /// After a segment: goes on with the next one, or ends the command. Returns like execute().
  virtual bool prepareForNextSegment();
  /// The offset in the file up to which the request asked for data.
  [[nodiscard]] virtual int64_t getRequestEndOffset() const = 0;
  [[nodiscard]] virtual bool shouldEnableWriteCheck() const;

  /// Asked when the stream has ended, before that can complete a download of unknown length.
  /// False: the protocol has yet to hear whether that was all, and watches the socket it will hear
  /// it on.
  virtual bool confirmEndOfStream() { return true; }

private:
  [[nodiscard]] bool isOverSpeedLimit() const;
  /// Returns false at the end of the stream.
  bool receive();
  /// Returns false when the chain takes nothing of the bytes that wait.
  bool writeBuffered(Segment& segment);
  [[nodiscard]] bool isSegmentPartComplete(const Segment& segment, bool eof) const;
  void finishSegment(Segment& segment);
  [[nodiscard]] std::string digestOf(Segment& segment);
  void validatePieceHash(Segment& segment, std::string_view expectedHash,
                         std::string_view actualHash);
  void discardSegment(Segment& segment);
  void checkLowestDownloadSpeed() const;
  bool takeFollowingSegment();
  void finishDownload();

  std::shared_ptr<PeerStat> peerStat_;
  std::unique_ptr<StreamFilter> streamFilter_;
  std::chrono::seconds startupIdleTime_;
  int lowestDownloadSpeedLimit_;
  bool pieceHashValidationEnabled_;
  bool sinkFilterOnly_ = true;
};

} // namespace korvo
