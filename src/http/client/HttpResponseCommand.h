#pragma once

#include <memory>

#include "http/client/HttpCommand.h"

namespace korvo {

class HttpResponse;

/// Reads a response head and decides what becomes of the body. A download's first successful
/// response also fixes the file's name and length, and sets up its storage.
class HttpResponseCommand final : public HttpCommand {
public:
  HttpResponseCommand(const AbstractCommand& previous, std::shared_ptr<HttpConnection> connection);
  ~HttpResponseCommand() override;

private:
  bool executeInternal() override;

  void handleNotModified();
  void addMirrors();
  void applyDigest();
  void updateLastModifiedTime();
  void handleFurtherResponse();
  void handleFirstResponse();
  /// The length is known, and the body is stored as it comes.
  void handleDefaultEncoding();
  /// The length is unknown or 0, or the body is to be inflated.
  void handleOtherEncoding();
  void onDryRunFileFound();
  void followHeadWithGet();

  [[nodiscard]] bool isHeadRequest() const;
  [[nodiscard]] bool shouldInflateContentEncoding() const;
  /// Takes the response.
  [[nodiscard]] std::unique_ptr<Command> createHttpDownloadCommand();

  /// Null until its head is complete.
  std::unique_ptr<HttpResponse> response_;
};

} // namespace korvo
