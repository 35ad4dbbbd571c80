#pragma once

#include "core/cuid.h"

namespace korvo {

/// A unit of work on the event loop: a state machine that advances one connection or one task.
///
/// The event poll holds plain pointers to commands, so a command removes its registrations before
/// it is destroyed.
class Command {
public:
  /// A turn of the loop runs the commands whose status is at least its filter.
  enum STATUS {
    /// Only a filter: every command passes.
    STATUS_ALL,
    /// Waits for a socket event or for the next full turn.
    STATUS_INACTIVE,
    /// An awaited event has arrived.
    STATUS_ACTIVE,
    /// Runs in every turn.
    STATUS_REALTIME,
    /// Runs in the next turn without an event.
    STATUS_REALTIME_ONCE,
  };

  explicit Command(cuid_t cuid) noexcept : cuid_(cuid) {}
  virtual ~Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  /// True when the command is finished; false when it has handed itself to an owner again.
  virtual bool execute() = 0;

  [[nodiscard]] cuid_t getCuid() const noexcept { return cuid_; }

  [[nodiscard]] STATUS getStatus() const noexcept { return status_; }
  void setStatus(STATUS status) noexcept { status_ = status; }
  [[nodiscard]] bool statusMatch(STATUS filter) const noexcept { return status_ >= filter; }

  /// Called just before execute(): every status but STATUS_REALTIME lasts for one run only.
  void transitStatus() noexcept
  {
    if (status_ != STATUS_REALTIME) {
      status_ = STATUS_INACTIVE;
    }
  }

  // What the event poll has seen on the command's sockets since the last clearIOEvents().
  [[nodiscard]] bool readEventEnabled() const noexcept { return readEvent_; }
  [[nodiscard]] bool writeEventEnabled() const noexcept { return writeEvent_; }
  [[nodiscard]] bool errorEventEnabled() const noexcept { return errorEvent_; }
  [[nodiscard]] bool hupEventEnabled() const noexcept { return hupEvent_; }

  void readEventReceived() noexcept { readEvent_ = true; }
  void writeEventReceived() noexcept { writeEvent_ = true; }
  void errorEventReceived() noexcept { errorEvent_ = true; }
  void hupEventReceived() noexcept { hupEvent_ = true; }
  void clearIOEvents() noexcept { readEvent_ = writeEvent_ = errorEvent_ = hupEvent_ = false; }

private:
  cuid_t cuid_;
  STATUS status_ = STATUS_INACTIVE;
  bool readEvent_ = false;
  bool writeEvent_ = false;
  bool errorEvent_ = false;
  bool hupEvent_ = false;
};

} // namespace korvo
