#pragma once

#include <memory>

namespace korvo {

class DHTTask;

/// Three independent queues of tasks, so that one kind of work never holds up another.
class DHTTaskQueue {
public:
  virtual ~DHTTaskQueue() = default;

  /// Drops the finished tasks and starts waiting ones in their places.
  virtual void executeTask() = 0;

  /// For the upkeep of the routing table: bootstrap and bucket refresh.
  virtual void addPeriodicTask1(std::shared_ptr<DHTTask> task) = 0;
  /// For the peer lookups of torrents.
  virtual void addPeriodicTask2(std::shared_ptr<DHTTask> task) = 0;
  /// For what a peer's port message sets off.
  virtual void addImmediateTask(std::shared_ptr<DHTTask> task) = 0;
};

} // namespace korvo
