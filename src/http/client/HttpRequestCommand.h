#pragma once

#include <cstdint>
#include <memory>

#include "http/client/HttpCommand.h"

namespace korvo {

class HttpRequest;

/// Finishes the TLS handshake, if one is due, and sends a request for each of the connection's
/// segments that has none yet; or, while the download knows nothing of its file, for all of it.
class HttpRequestCommand final : public HttpCommand {
public:
  /// `proxyRequest` is null unless the connection ends at a proxy that fetches the URI for us.
  HttpRequestCommand(const AbstractCommand& previous, std::shared_ptr<HttpConnection> connection,
                     std::shared_ptr<Request> proxyRequest);

private:
  bool executeInternal() override;
  [[nodiscard]] bool isConnectionIdle() const override;

  void sendFirstRequest();
  void sendSegmentRequests();
  [[nodiscard]] std::unique_ptr<HttpRequest> createHttpRequest() const;
  [[nodiscard]] int64_t findEndOffset(const Segment& segment) const;

  std::shared_ptr<Request> proxyRequest_;
};

} // namespace korvo
