#pragma once

#include <memory>

#include "engine/loop/TimeBasedCommand.h"
#include "options/prefs.h"

// The periodic upkeep of one DHT. All of these belong in the engine's ordinary queue.

namespace korvo {

class DHTInstance;

/// Ends when the session winds down, or its DHT has stopped.
class DHTPeriodicCommand : public TimeBasedCommand {
public:
  DHTPeriodicCommand(cuid_t cuid, DownloadEngine& engine, std::shared_ptr<DHTInstance> dht,
                     std::chrono::seconds interval);

protected:
  [[nodiscard]] DHTInstance& getDHT() const noexcept { return *dht_; }

private:
  virtual void onExit() {}
  void preProcess() final;

  std::shared_ptr<DHTInstance> dht_;
};

/// Changes the secret behind the tokens.
class DHTTokenUpdateCommand final : public DHTPeriodicCommand {
public:
  using DHTPeriodicCommand::DHTPeriodicCommand;

private:
  void process() override;
};

class DHTBucketRefreshCommand final : public DHTPeriodicCommand {
public:
  using DHTPeriodicCommand::DHTPeriodicCommand;

private:
  void process() override;
};

/// Ages the store of announced peers.
class DHTPeerAnnounceCommand final : public DHTPeriodicCommand {
public:
  using DHTPeriodicCommand::DHTPeriodicCommand;

private:
  void process() override;
};

/// Saves the routing table at each interval, and once more when it ends. A failure is only logged.
class DHTAutoSaveCommand final : public DHTPeriodicCommand {
public:
  DHTAutoSaveCommand(cuid_t cuid, DownloadEngine& engine, std::shared_ptr<DHTInstance> dht,
                     std::chrono::seconds interval, PrefPtr pathOption);

private:
  void process() override { save(); }
  void onExit() override { save(); }
  void save() const;

  PrefPtr pathOption_;
};

} // namespace korvo
