#pragma once

#include "net/poll/Command.h"

namespace korvo {

class DownloadEngine;
class RecoverableException;
class RequestGroup;

/// Work for one download that runs in every turn and keeps the loop from sleeping. Counts as one
/// of the download's commands.
class RealtimeCommand : public Command {
public:
  RealtimeCommand(cuid_t cuid, RequestGroup& group, DownloadEngine& engine);
  ~RealtimeCommand() override;

  bool execute() final;

protected:
  /// Both return like execute().
  virtual bool executeInternal() = 0;
  virtual bool handleException(const RecoverableException& e) = 0;

  [[nodiscard]] RequestGroup& getRequestGroup() const noexcept { return group_; }
  [[nodiscard]] DownloadEngine& getDownloadEngine() const noexcept { return engine_; }

private:
  RequestGroup& group_;
  DownloadEngine& engine_;
};

} // namespace korvo
