#pragma once

#include <memory>

#include "net/poll/Command.h"

namespace korvo {

class BtRuntime;
class DownloadEngine;
class LpdMessageDispatcher;
class LpdMessageReceiver;
struct LpdMessage;

/// Sends a torrent's local announcements when they are due, until the torrent halts.
class LpdDispatchMessageCommand final : public Command {
public:
  LpdDispatchMessageCommand(cuid_t cuid, DownloadEngine& engine,
                            std::unique_ptr<LpdMessageDispatcher> dispatcher,
                            std::shared_ptr<BtRuntime> btRuntime);
  ~LpdDispatchMessageCommand() override;

  bool execute() override;

private:
  /// False when it is worth trying again shortly.
  bool announce();

  DownloadEngine& engine_;
  std::unique_ptr<LpdMessageDispatcher> dispatcher_;
  std::shared_ptr<BtRuntime> btRuntime_;
  unsigned tryCount_ = 0;
};

/// Gives the peers that announce themselves locally to the torrents that they ask for, until the
/// session winds down. The receiver is in the engine's registry for as long as this command lives.
class LpdReceiveMessageCommand final : public Command {
public:
  LpdReceiveMessageCommand(cuid_t cuid, DownloadEngine& engine,
                           std::shared_ptr<LpdMessageReceiver> receiver);
  ~LpdReceiveMessageCommand() override;

  bool execute() override;

private:
  void deliver(const LpdMessage& message);

  DownloadEngine& engine_;
  std::shared_ptr<LpdMessageReceiver> receiver_;
};

} // namespace korvo
