#pragma once

#include <vector>

#include "korvo/korvo.h"

namespace korvo {

class RequestGroup;

class DownloadEventListener {
public:
  virtual ~DownloadEventListener() = default;

  /// Runs inside a turn of the loop. `group` is lent for the call only.
  virtual void onEvent(DownloadEvent event, const RequestGroup& group) = 0;
};

/// Hands download events to the listeners of the running session.
///
/// The newest Notifier is the process's current one until it is destroyed; without one, events go
/// nowhere.
class Notifier {
public:
  Notifier() noexcept;
  ~Notifier();
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;

  /// `listener` must outlive the last event.
  void addDownloadEventListener(DownloadEventListener& listener);

  /// Calls the current notifier's listeners, in the order of their registration.
  static void notifyDownloadEvent(DownloadEvent event, const RequestGroup& group);

private:
  std::vector<DownloadEventListener*> listeners_;
};

} // namespace korvo
