#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "core/error_code.h"
#include "engine/report/Notifier.h"

namespace korvo {

class DownloadEngine;
class Option;
class RequestGroup;
class UriListParser;

/// Runs one session: builds the engine and all that surrounds it, and collects the result.
///
///   prepare() --> getDownloadEngine().run() --> getResult()          execute() does all three
class MultiUrlRequestInfo {
public:
  /// `uriListParser` is null unless the input file is read as the queue needs it.
  MultiUrlRequestInfo(std::vector<std::shared_ptr<RequestGroup>> groups,
                      std::shared_ptr<Option> option, std::shared_ptr<UriListParser> uriListParser);
  ~MultiUrlRequestInfo();

  void setUseSignalHandler(bool use) noexcept { useSignalHandler_ = use; }

  /// Returns 0, or -1 after logging why.
  [[nodiscard]] int prepare();

  /// Both need a successful prepare(); the notifier lasts until getResult().
  [[nodiscard]] DownloadEngine& getDownloadEngine() const noexcept { return *engine_; }
  [[nodiscard]] Notifier& getNotifier() noexcept { return *notifier_; }

  /// Saves the downloads that are still active and whatever the options ask for, and prints the
  /// result table. Leaves the signal handlers installed.
  error_code::Value getResult();

  error_code::Value execute();

private:
  void setUpSession();
  void printMessageForContinue() const;

  std::vector<std::shared_ptr<RequestGroup>> groups_;
  std::shared_ptr<Option> option_;
  std::shared_ptr<UriListParser> uriListParser_;
  std::unique_ptr<DownloadEngine> engine_;
  std::optional<Notifier> notifier_;
  bool useSignalHandler_ = true;
};

} // namespace korvo
