#pragma once

// Holds a producer back while its consumer is behind: the consumer closes
// the gate when too much waits for it and opens it again once it has caught
// up; the producer looks before it produces more and leaves a wake function
// that runs each time the gate opens. A reply body read through a closed
// gate stays in the socket, so the server is held back by the connection
// itself and nothing piles up in between.

#include <functional>
#include <mutex>
#include <utility>

namespace corvane {

class FlowGate {
 public:
  FlowGate() = default;
  FlowGate(const FlowGate&) = delete;
  FlowGate& operator=(const FlowGate&) = delete;

  bool is_open() const {
    std::lock_guard lock(mutex_);
    return open_;
  }

  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }

  // Opens the gate; the wake function runs when it was closed.
  void open() {
    std::lock_guard lock(mutex_);
    if (open_) return;
    open_ = true;
    // Under the lock, so that a Watch being dropped on another thread never
    // has its function called afterwards.
    if (wake_) wake_();
  }

  // Keeps the one wake function registered while alive.
  class Watch {
   public:
    Watch() = default;
    Watch(Watch&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
    Watch& operator=(Watch&& other) noexcept {
      if (this != &other) {
        release();
        gate_ = std::exchange(other.gate_, nullptr);
      }
      return *this;
    }
    ~Watch() { release(); }

   private:
    friend class FlowGate;
    explicit Watch(FlowGate* gate) : gate_(gate) {}
    void release() {
      if (gate_ == nullptr) return;
      std::lock_guard lock(gate_->mutex_);
      gate_->wake_ = nullptr;
      gate_ = nullptr;
    }
    FlowGate* gate_ = nullptr;
  };

  // `wake` must be quick and must not touch the gate. One producer watches
  // a gate at a time.
  [[nodiscard]] Watch watch(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
    return Watch(this);
  }

 private:
  mutable std::mutex mutex_;
  bool open_ = true;
  std::function<void()> wake_;
};

}  // namespace corvane
