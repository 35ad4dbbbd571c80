#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace korvo {

/// Trackers that stand in for each other, and the event that they are owed next.
///
///   START ----------> INTERVAL --> COMPLETE --> INTERVAL_SEEDING --> STOP --> FINISHED
///     '--> START_COMPLETE -------------------------^      (STOP also from INTERVAL and COMPLETE)
struct AnnounceTier {
  enum AnnounceEvent {
    ANNOUNCE_START,
    /// The first announce of a torrent that had all its data from the start.
    ANNOUNCE_START_COMPLETE,
    ANNOUNCE_INTERVAL,
    ANNOUNCE_STOP,
    ANNOUNCE_COMPLETE,
    ANNOUNCE_INTERVAL_SEEDING,
    ANNOUNCE_FINISHED,
  };

  /// The tier answered.
  void nextEvent() noexcept;
  /// The whole tier failed: a start is owed still, a stop or a completion is given up.
  void nextEventIfAfterStarted() noexcept;

  [[nodiscard]] bool acceptsStoppedEvent() const noexcept;
  [[nodiscard]] bool acceptsCompletedEvent() const noexcept;

  /// In trial order; never empty.
  std::vector<std::string> urls;
  AnnounceEvent event = ANNOUNCE_START;
};

/// Walks a torrent's trackers in the order of BEP 12. Once the walk has passed the last tier there
/// is no current tracker: what would change it does nothing, until resetTier().
class AnnounceList {
public:
  /// Empty tiers are left out.
  explicit AnnounceList(const std::vector<std::vector<std::string>>& tiers);

  /// The current tracker's URI, or "".
  [[nodiscard]] std::string_view getAnnounce() const noexcept;

  /// Moves the tracker to the front of its tier, and restarts the walk.
  void announceSuccess();
  /// Goes on to the next tracker.
  void announceFailure() noexcept;
  [[nodiscard]] bool allTiersFailed() const noexcept { return currentTier_ == tiers_.size(); }
  void resetTier() noexcept { setCurrentTier(0); }

  [[nodiscard]] AnnounceTier::AnnounceEvent getEvent() const noexcept;
  void setEvent(AnnounceTier::AnnounceEvent event) noexcept;
  /// The value of the "event" parameter; "" for none.
  [[nodiscard]] std::string_view getEventString() const noexcept;

  [[nodiscard]] size_t countStoppedAllowedTier() const noexcept;
  [[nodiscard]] size_t countCompletedAllowedTier() const noexcept;
  [[nodiscard]] bool currentTierAcceptsStoppedEvent() const noexcept;
  [[nodiscard]] bool currentTierAcceptsCompletedEvent() const noexcept;

  /// To the first tracker of the nearest such tier, searching forward and around.
  void moveToStoppedAllowedTier() noexcept;
  void moveToCompletedAllowedTier() noexcept;

  /// Shuffles the trackers within each tier.
  void shuffle();

private:
  using TierTest = bool (AnnounceTier::*)() const noexcept;

  void setCurrentTier(size_t tier) noexcept;
  void moveToTier(TierTest accepts) noexcept;

  std::vector<AnnounceTier> tiers_;
  size_t currentTier_ = 0;
  size_t currentUrl_ = 0;
};

} // namespace korvo
