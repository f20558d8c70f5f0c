#pragma once

// A fixed set of worker threads for the asynchronous commands and the
// background tasks. Tasks may run concurrently and in any order.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvane {

class WorkerPool {
 public:
  explicit WorkerPool(std::size_t threads = 4);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Queues `task`. Thread-safe. After shutdown the task is dropped unrun.
  void post(std::function<void()> task);

  // Stops taking tasks, drops the queued ones that have not started and
  // waits for the running ones. Idempotent; the destructor calls it. Called
  // before the state the tasks use goes away.
  void shutdown();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace corvane
