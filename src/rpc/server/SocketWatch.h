/*
 * Remembers which events of a socket a command is registered for and tells the engine only about
 * changes, so callers can state their current wishes every turn.
 */
#pragma once

#include <memory>
#include <utility>

#include "engine/loop/DownloadEngine.h"

namespace korvo {

/// A command's interest in one socket's events, withdrawn on destruction.
class SocketWatch {
public:
  SocketWatch(DownloadEngine& engine, Command& command, std::shared_ptr<SocketCore> socket)
      : engine_(engine), command_(command), socket_(std::move(socket))
  {}
  ~SocketWatch() { set(false, false); }

  // A copy would withdraw the same registration a second time.
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  // After set(true, true), a call of set(true, false) makes a single engine call, the one that
  // removes the write check.
  void set(bool read, bool write)
  {
    if (std::exchange(read_, read) != read) {
      read ? engine_.addSocketForReadCheck(*socket_, command_)
           : engine_.deleteSocketForReadCheck(*socket_, command_);
    }
    if (std::exchange(write_, write) != write) {
      write ? engine_.addSocketForWriteCheck(*socket_, command_)
            : engine_.deleteSocketForWriteCheck(*socket_, command_);
    }
  }

private:
  DownloadEngine& engine_;
  Command& command_;
  // Shared, so that the socket still exists when the destructor withdraws the interest.
  std::shared_ptr<SocketCore> socket_;
  bool read_ = false;
  bool write_ = false;
};

} // namespace korvo
