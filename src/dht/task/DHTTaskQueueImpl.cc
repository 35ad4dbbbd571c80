/*
 * Runs DHT tasks in three separate queues, each with its own limit. The add methods just append; a
 * task starts when executeTask() updates its queue and there is a free slot.
 */
#include "dht/task/DHTTaskQueueImpl.h"

#include "core/log/log.h"
#include "dht/task/DHTTask.h"

namespace korvo {

void DHTTaskExecutor::update()
{
  std::erase_if(running_, [](const auto& task) { return task->finished(); });
  while (running_.size() < limit_ && !waiting_.empty()) {
    auto task = std::move(waiting_.front());
    // Popped before startup(), because a starting task may add others to this same queue, as a
    // bucket refresh does.
    waiting_.pop_front();
    task->startup();
    // A task that finishes within startup() takes no slot, so the loop goes on to the next one.
    if (!task->finished()) {
      running_.push_back(std::move(task));
    }
  }
  KV_LOG_DEBUG("Executing %u Task(s). Queue has %u task(s).",
               static_cast<unsigned>(running_.size()), static_cast<unsigned>(waiting_.size()));
}

void DHTTaskQueueImpl::executeTask()
{
  KV_LOG_DEBUG("Updating periodicTaskQueue1");
  periodicTaskQueue1_.update();
  KV_LOG_DEBUG("Updating periodicTaskQueue2");
  periodicTaskQueue2_.update();
  KV_LOG_DEBUG("Updating immediateTaskQueue");
  immediateTaskQueue_.update();
}

void DHTTaskQueueImpl::addPeriodicTask1(std::shared_ptr<DHTTask> task)
{
  periodicTaskQueue1_.addTask(std::move(task));
}

void DHTTaskQueueImpl::addPeriodicTask2(std::shared_ptr<DHTTask> task)
{
  periodicTaskQueue2_.addTask(std::move(task));
}

void DHTTaskQueueImpl::addImmediateTask(std::shared_ptr<DHTTask> task)
{
  immediateTaskQueue_.addTask(std::move(task));
}

} // namespace korvo
