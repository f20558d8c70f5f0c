#pragma once

// A one-shot cancel signal shared between the thread that asks for a stop and
// the task that must stop. It keeps a single permit: a signal given before
// anyone waits is not lost, and signalling twice is the same as once.
//
// A task blocked in something other than wait() (a network poll, say) asks to
// be woken through a Watch: its wake function runs on the signalling thread,
// or at once if the signal came first.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace corvane {

class CancelNotifier {
 public:
  CancelNotifier() = default;
  CancelNotifier(const CancelNotifier&) = delete;
  CancelNotifier& operator=(const CancelNotifier&) = delete;

  // Gives the permit (if not already given) and wakes every waiter and watch.
  void notify() {
    std::lock_guard lock(mutex_);
    if (permit_) return;
    permit_ = true;
    changed_.notify_all();
    // Wake functions run under the lock so that a Watch being destroyed on
    // another thread cannot have its function called afterwards.
    for (auto& entry : watches_) entry.second();
  }

  // Whether the permit is there, without taking it.
  bool pending() const {
    std::lock_guard lock(mutex_);
    return permit_;
  }

  // Takes the permit if it is there.
  bool try_take() {
    std::lock_guard lock(mutex_);
    return std::exchange(permit_, false);
  }

  // Blocks until the permit is there, then takes it.
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return permit_; });
    permit_ = false;
  }

  // Keeps a wake function registered while alive. The function must be
  // quick and must not touch the notifier.
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)), id_(other.id_) {}
    Watch& operator=(Watch&& other) noexcept {
      if (this != &other) {
        release();
        owner_ = std::exchange(other.owner_, nullptr);
        id_ = other.id_;
      }
      return *this;
    }
    ~Watch() { release(); }

   private:
    friend class CancelNotifier;
    Watch(CancelNotifier* owner, std::uint64_t id) : owner_(owner), id_(id) {}
    void release() {
      if (owner_ == nullptr) return;
      std::lock_guard lock(owner_->mutex_);
      std::erase_if(owner_->watches_, [this](const auto& entry) { return entry.first == id_; });
      owner_ = nullptr;
    }
    CancelNotifier* owner_ = nullptr;
    std::uint64_t id_ = 0;
  };

  // Calls `wake` when the notifier is signalled; at once if it already was.
  [[nodiscard]] Watch watch(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    if (permit_) wake();
    const std::uint64_t id = ++last_id_;
    watches_.emplace_back(id, std::move(wake));
    return Watch(this, id);
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool permit_ = false;
  std::uint64_t last_id_ = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> watches_;
};

}  // namespace corvane
