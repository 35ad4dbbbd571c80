#pragma once

#include <cstddef>
#include <memory>

#include "http/client/HttpCommand.h"

namespace korvo {

class HttpResponse;
class StreamFilter;

/// Discards the body of a redirect or an error, so that the connection can be used again, and then
/// acts on the status: follows the redirect, retries, or fails with the fitting error code.
class HttpSkipResponseCommand final : public HttpCommand {
public:
  HttpSkipResponseCommand(const AbstractCommand& previous,
                          std::shared_ptr<HttpConnection> connection,
                          std::unique_ptr<HttpResponse> response);
  ~HttpSkipResponseCommand() override;

private:
  bool executeInternal() override;

  /// True when the skipping is over, well or badly.
  bool skipBody();
  bool processResponse();
  bool followRedirect();
  bool answerChallenge();

  std::unique_ptr<HttpResponse> response_;
  /// Null when there is no body, or only the connection's end would end it.
  std::unique_ptr<StreamFilter> filter_;
  size_t skipped_ = 0;
};

} // namespace korvo
