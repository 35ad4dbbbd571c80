/*
 * Walks a list of tracker tiers with two indices, currentTier_ and currentUrl_, while each tier
 * remembers the event that its trackers are to be told next. A failure moves the walk on to the
 * next tracker or tier; a success advances the tier's event and sends the walk back to the start.
 * A tier index one past the last tier means that the walk is over, and the methods that read the
 * current tier test for that before they index tiers_.
 */
#include "bittorrent/tracker/AnnounceList.h"

#include <algorithm>

#include "core/crypto/random.h"

namespace korvo {

void AnnounceTier::nextEvent() noexcept
{
  if (event == ANNOUNCE_START) {
    event = ANNOUNCE_INTERVAL;
  } else if (event == ANNOUNCE_START_COMPLETE) {
    event = ANNOUNCE_INTERVAL_SEEDING;
  } else {
    nextEventIfAfterStarted();
  }
}

void AnnounceTier::nextEventIfAfterStarted() noexcept
{
  if (event == ANNOUNCE_STOP) {
    event = ANNOUNCE_FINISHED;
  } else if (event == ANNOUNCE_COMPLETE) {
    event = ANNOUNCE_INTERVAL_SEEDING;
  }
}

bool AnnounceTier::acceptsStoppedEvent() const noexcept
{
  // ANNOUNCE_STOP itself is accepted, so a tier whose first tracker did not take the stop still
  // counts while its other trackers are tried.
  return acceptsCompletedEvent() || event == ANNOUNCE_STOP || event == ANNOUNCE_INTERVAL_SEEDING;
}

bool AnnounceTier::acceptsCompletedEvent() const noexcept
{
  return event == ANNOUNCE_INTERVAL || event == ANNOUNCE_COMPLETE;
}

AnnounceList::AnnounceList(const std::vector<std::vector<std::string>>& tiers)
{
  for (const auto& urls : tiers) {
    if (!urls.empty()) {
      tiers_.push_back({.urls = urls});
    }
  }
}

std::string_view AnnounceList::getAnnounce() const noexcept
{
  return allTiersFailed() ? std::string_view() : tiers_[currentTier_].urls[currentUrl_];
}

void AnnounceList::announceSuccess()
{
  if (allTiersFailed()) {
    return;
  }
  AnnounceTier& tier = tiers_[currentTier_];
  tier.nextEvent();
  const auto answered = tier.urls.begin() + static_cast<ptrdiff_t>(currentUrl_);
  // With trackers A, B, C and an answer from C, the order becomes C, A, B: the others keep their
  // relative order.
  std::rotate(tier.urls.begin(), answered, answered + 1);
  resetTier();
}

void AnnounceList::announceFailure() noexcept
{
  if (allTiersFailed()) {
    return;
  }
  AnnounceTier& tier = tiers_[currentTier_];
  // On failure the event changes only after the tier's last tracker, so the next tracker of the
  // same tier is sent the same event.
  if (++currentUrl_ == tier.urls.size()) {
    tier.nextEventIfAfterStarted();
    setCurrentTier(currentTier_ + 1);
  }
}

AnnounceTier::AnnounceEvent AnnounceList::getEvent() const noexcept
{
  return allTiersFailed() ? AnnounceTier::ANNOUNCE_START : tiers_[currentTier_].event;
}

void AnnounceList::setEvent(AnnounceTier::AnnounceEvent event) noexcept
{
  if (!allTiersFailed()) {
    tiers_[currentTier_].event = event;
  }
}

std::string_view AnnounceList::getEventString() const noexcept
{
  // getEvent() reports ANNOUNCE_START once the walk is over, which the switch below would turn
  // into "started".
  if (allTiersFailed()) {
    return {};
  }
  switch (getEvent()) {
  case AnnounceTier::ANNOUNCE_START:
  case AnnounceTier::ANNOUNCE_START_COMPLETE:
    return "started";
  case AnnounceTier::ANNOUNCE_STOP:
    return "stopped";
  case AnnounceTier::ANNOUNCE_COMPLETE:
    return "completed";
  default:
    return {};
  }
}

size_t AnnounceList::countStoppedAllowedTier() const noexcept
{
  return static_cast<size_t>(std::ranges::count_if(tiers_, &AnnounceTier::acceptsStoppedEvent));
}

size_t AnnounceList::countCompletedAllowedTier() const noexcept
{
  return static_cast<size_t>(std::ranges::count_if(tiers_, &AnnounceTier::acceptsCompletedEvent));
}

bool AnnounceList::currentTierAcceptsStoppedEvent() const noexcept
{
  return !allTiersFailed() && tiers_[currentTier_].acceptsStoppedEvent();
}

bool AnnounceList::currentTierAcceptsCompletedEvent() const noexcept
{
  return !allTiersFailed() && tiers_[currentTier_].acceptsCompletedEvent();
}

void AnnounceList::moveToStoppedAllowedTier() noexcept
{
  moveToTier(&AnnounceTier::acceptsStoppedEvent);
}

void AnnounceList::moveToCompletedAllowedTier() noexcept
{
  moveToTier(&AnnounceTier::acceptsCompletedEvent);
}

void AnnounceList::shuffle()
{
  for (auto& tier : tiers_) {
    std::ranges::shuffle(tier.urls, SimpleRandomizer::getInstance());
  }
}

void AnnounceList::setCurrentTier(size_t tier) noexcept
{
  currentTier_ = tier;
  currentUrl_ = 0;
}

void AnnounceList::moveToTier(TierTest accepts) noexcept
{
  for (size_t step = 0; step < tiers_.size(); ++step) {
    // From past the end the search begins at the first tier: with 3 tiers, (3 + 0) % 3 is 0.
    // Without tiers the loop body is not entered, so nothing is divided by zero. If no tier
    // accepts, the position stays as it is.
    const size_t tier = (currentTier_ + step) % tiers_.size();
    if ((tiers_[tier].*accepts)()) {
      setCurrentTier(tier);
      return;
    }
  }
}

} // namespace korvo
