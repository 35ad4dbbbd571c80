/*
 * Keeps a process-wide pointer to the current notifier, through which the static
 * notifyDownloadEvent() finds its listeners.
 */
#include "engine/report/Notifier.h"

namespace korvo {

namespace {

constinit Notifier* currentNotifier = nullptr;

} // namespace

Notifier::Notifier() noexcept
{
  currentNotifier = this;
}

Notifier::~Notifier()
{
  // Destroying an older notifier must not unset a newer one that has taken its place.
  if (currentNotifier == this) {
    currentNotifier = nullptr;
  }
}

void Notifier::addDownloadEventListener(DownloadEventListener& listener)
{
  listeners_.push_back(&listener);
}

void Notifier::notifyDownloadEvent(DownloadEvent event, const RequestGroup& group)
{
  if (currentNotifier == nullptr) {
    return;
  }
  for (DownloadEventListener* listener : currentNotifier->listeners_) {
    listener->onEvent(event, group);
  }
}

} // namespace korvo
