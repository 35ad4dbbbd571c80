#pragma once

#include <deque>
#include <vector>

#include "dht/task/DHTTaskQueue.h"

namespace korvo {

/// Starts tasks in the order they were added, a limited number at a time, and keeps each alive
/// until it has finished.
class DHTTaskExecutor {
public:
  explicit DHTTaskExecutor(size_t limit) : limit_(limit) {}

  void addTask(std::shared_ptr<DHTTask> task) { waiting_.push_back(std::move(task)); }
  void update();

private:
  size_t limit_;
  std::vector<std::shared_ptr<DHTTask>> running_;
  std::deque<std::shared_ptr<DHTTask>> waiting_;
};

class DHTTaskQueueImpl final : public DHTTaskQueue {
public:
  void executeTask() override;
  void addPeriodicTask1(std::shared_ptr<DHTTask> task) override;
  void addPeriodicTask2(std::shared_ptr<DHTTask> task) override;
  void addImmediateTask(std::shared_ptr<DHTTask> task) override;

private:
  static constexpr size_t MAX_RUNNING_TASKS = 15;

  DHTTaskExecutor periodicTaskQueue1_{MAX_RUNNING_TASKS};
  DHTTaskExecutor periodicTaskQueue2_{MAX_RUNNING_TASKS};
  DHTTaskExecutor immediateTaskQueue_{MAX_RUNNING_TASKS};
};

} // namespace korvo
