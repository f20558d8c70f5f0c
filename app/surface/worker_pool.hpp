#pragma once

// A fixed set of worker threads for the asynchronous commands and the
// background tasks. Tasks may run concurrently and in any order.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <string>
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

  // Queues `step`; should it throw, `failed` gets the exception's text, so
  // that a task which owes somebody an answer gives one either way.
  template <class Step, class Failed>
  void post_guarded(Step step, Failed failed) {
    post([step = std::move(step), failed = std::move(failed)]() mutable {
      try {
        step();
      } catch (const std::exception& e) {
        failed(std::string(e.what()));
      }
    });
  }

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
