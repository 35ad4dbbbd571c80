#pragma once

#include <chrono>
#include <memory>
#include <vector>

#include "core/time/Timer.h"

namespace korvo {

class BtRuntime;
class DownloadContext;
class PieceStorage;

/// A reason to stop seeding.
class SeedCriteria {
public:
  virtual ~SeedCriteria() = default;

  /// Whether enough has been seeded.
  [[nodiscard]] virtual bool evaluate() const = 0;

  /// Seeding begins now.
  virtual void reset() {}
};

class TimeSeedCriteria final : public SeedCriteria {
public:
  explicit TimeSeedCriteria(std::chrono::seconds duration) noexcept : duration_(duration) {}

  [[nodiscard]] bool evaluate() const override;
  void reset() override { start_ = global::wallclock(); }

private:
  std::chrono::seconds duration_;
  Timer start_ = global::wallclock();
};

/// Met when all that was ever uploaded, earlier sessions included, is `ratio` times what we have.
class ShareRatioSeedCriteria final : public SeedCriteria {
public:
  ShareRatioSeedCriteria(double ratio, std::shared_ptr<DownloadContext> context,
                         std::shared_ptr<PieceStorage> pieceStorage,
                         std::shared_ptr<BtRuntime> btRuntime) noexcept;

  [[nodiscard]] bool evaluate() const override;

private:
  double ratio_;
  std::shared_ptr<DownloadContext> context_;
  std::shared_ptr<PieceStorage> pieceStorage_;
  std::shared_ptr<BtRuntime> btRuntime_;
};

/// Met as soon as one of its members is.
class UnionSeedCriteria final : public SeedCriteria {
public:
  void addSeedCriteria(std::unique_ptr<SeedCriteria> criteria);
  [[nodiscard]] bool empty() const noexcept { return members_.empty(); }

  [[nodiscard]] bool evaluate() const override;
  void reset() override;

private:
  std::vector<std::unique_ptr<SeedCriteria>> members_;
};

} // namespace korvo
