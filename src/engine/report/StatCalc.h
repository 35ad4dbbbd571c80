#pragma once

namespace korvo {

class DownloadEngine;

/// The progress reporter. The engine calls it in every turn, so it must be cheap when it has
/// nothing to say.
class StatCalc {
public:
  virtual ~StatCalc() = default;

  virtual void calculateStat(DownloadEngine& engine) = 0;
};

class NullStatCalc final : public StatCalc {
public:
  void calculateStat(DownloadEngine&) override {}
};

} // namespace korvo
