#pragma once

#include <memory>

namespace korvo {

class Command;
class RequestGroup;

/// Local work that is queued for a download outside the command queues (allocation, verification).
/// It counts as one of the download's commands, so the download is not retired while it exists.
class RequestGroupEntry {
public:
  /// `nextCommand`, which may be null, is what runs once the work is done.
  RequestGroupEntry(RequestGroup& requestGroup, std::unique_ptr<Command> nextCommand);
  explicit RequestGroupEntry(RequestGroup& requestGroup);
  virtual ~RequestGroupEntry();

  RequestGroupEntry(const RequestGroupEntry&) = delete;
  RequestGroupEntry& operator=(const RequestGroupEntry&) = delete;

  [[nodiscard]] RequestGroup& getRequestGroup() const noexcept { return requestGroup_; }

  [[nodiscard]] Command* getNextCommand() const noexcept { return nextCommand_.get(); }
  [[nodiscard]] std::unique_ptr<Command> popNextCommand();

  /// Destroys an earlier next command.
  void pushNextCommand(std::unique_ptr<Command> nextCommand);

private:
  RequestGroup& requestGroup_;
  std::unique_ptr<Command> nextCommand_;
};

} // namespace korvo
