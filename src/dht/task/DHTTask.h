#pragma once

namespace korvo {

class DHTInstance;

/// Something that the DHT does on its own initiative. A task sends queries and advances as their
/// replies and time-outs arrive; nothing cancels it from outside.
class DHTTask {
public:
  virtual ~DHTTask() = default;

  /// Queues the first queries, or finishes at once.
  virtual void startup() = 0;
  /// Must stay false while a callback that points at the task is outstanding.
  [[nodiscard]] virtual bool finished() const noexcept = 0;
};

class DHTAbstractTask : public DHTTask {
public:
  [[nodiscard]] bool finished() const noexcept final { return finished_; }

protected:
  explicit DHTAbstractTask(DHTInstance& dht) noexcept : dht_(dht) {}

  [[nodiscard]] DHTInstance& getDHT() const noexcept { return dht_; }
  void setFinished() noexcept { finished_ = true; }

private:
  DHTInstance& dht_;
  bool finished_ = false;
};

} // namespace korvo
