#pragma once

#include <memory>

#include "core/containers/Range.h"
#include "engine/connection/DownloadCommand.h"

namespace korvo {

class HttpConnection;
class HttpResponse;

/// Reads the body of a response into the download, and then puts the connection to further use:
/// for the next pipelined requests, or in the socket pool.
///
/// A download of unknown length has its bodies decoded; any other stores them as they come.
class HttpDownloadCommand final : public DownloadCommand {
public:
  /// Carries on for the connection on which `previous` has read the head of `response`.
  HttpDownloadCommand(const AbstractCommand& previous, std::shared_ptr<HttpConnection> connection,
                      std::unique_ptr<HttpResponse> response);
  ~HttpDownloadCommand() override;

private:
  bool executeInternal() override;
  bool prepareForNextSegment() override;
  /// 0 when the end is not known.
  [[nodiscard]] int64_t getRequestEndOffset() const override;

  void installDecoders();
  void limitToRange();
  [[nodiscard]] bool isBodyRead() const;
  /// The segment that a pipelined request asked for, else null.
  [[nodiscard]] const Segment* getPipelinedSegment() const;

  std::shared_ptr<HttpConnection> connection_;
  std::unique_ptr<HttpResponse> response_;
  Range range_;
};

} // namespace korvo
