#include "app/surface/channel.hpp"

#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include "core/flow_gate.hpp"

namespace corvane {

namespace {

// Messages go to the page in hand-overs of a bounded size, one at a time:
// the next leaves when the page has run the last. What waits meanwhile is
// the backlog; above its bound the channel's gate closes, and a sender that
// watches the gate (the chat stream) stops reading from the server until the
// page has caught up. So a server that sends faster than the page can take
// costs neither memory nor the page's responsiveness.
class PageChannel final : public Channel, public std::enable_shared_from_this<PageChannel> {
 public:
  PageChannel(platform::Platform& platform, std::string label, std::uint64_t id, ChannelLimits limits)
      : platform_(platform), label_(std::move(label)), id_(id), limits_(limits) {}

  bool send(const Json& message) override {
    std::string text = to_json_text(message);
    {
      std::lock_guard lock(mutex_);
      backlog_bytes_ += text.size();
      waiting_.push_back(std::move(text));
      if (backlog_bytes_ > limits_.backlog_bytes) gate_->close();
    }
    pump();
    return true;
  }

  std::shared_ptr<FlowGate> flow_gate() override { return gate_; }

  std::size_t backlog_bytes() const override {
    std::lock_guard lock(mutex_);
    return backlog_bytes_;
  }

  void when_drained(std::function<void()> done) override {
    {
      std::lock_guard lock(mutex_);
      if (in_flight_ || !waiting_.empty()) {
        on_drained_.push_back(std::move(done));
        return;
      }
    }
    done();
  }

 private:
  // Hands the waiting messages over, a batch at a time, for as long as no
  // hand-over is under way. Only one thread pumps at a time: a page that
  // takes a batch at once (from inside the hand-over) leaves the next one to
  // the loop here instead of recursing.
  void pump() {
    std::unique_lock lock(mutex_);
    if (pumping_) return;
    pumping_ = true;
    while (!in_flight_ && !waiting_.empty()) {
      std::vector<std::string> batch;
      std::size_t bytes = 0;
      while (!waiting_.empty() && batch.size() < limits_.batch_messages &&
             (batch.empty() || bytes + waiting_.front().size() <= limits_.batch_bytes)) {
        bytes += waiting_.front().size();
        batch.push_back(std::move(waiting_.front()));
        waiting_.pop_front();
      }
      const std::uint64_t first = next_index_;
      next_index_ += batch.size();
      in_flight_ = true;
      lock.unlock();
      platform_.send_channel_messages(label_, id_, first, std::move(batch),
                                      [self = shared_from_this(), bytes] { self->taken(bytes); });
      lock.lock();
    }
    pumping_ = false;
  }

  void taken(std::size_t bytes) {
    std::vector<std::function<void()>> drained;
    {
      std::lock_guard lock(mutex_);
      in_flight_ = false;
      backlog_bytes_ -= bytes;
      if (backlog_bytes_ <= limits_.resume_bytes) gate_->open();
      if (waiting_.empty()) drained.swap(on_drained_);
    }
    for (auto& done : drained) done();
    pump();
  }

  platform::Platform& platform_;
  const std::string label_;
  const std::uint64_t id_;
  const ChannelLimits limits_;
  const std::shared_ptr<FlowGate> gate_ = std::make_shared<FlowGate>();
  mutable std::mutex mutex_;
  std::deque<std::string> waiting_;
  std::vector<std::function<void()>> on_drained_;
  std::size_t backlog_bytes_ = 0;  // waiting and under way
  bool in_flight_ = false;
  bool pumping_ = false;
  std::uint64_t next_index_ = 0;
};

}  // namespace

std::shared_ptr<Channel> make_page_channel(platform::Platform& platform, std::string label,
                                           std::uint64_t id, ChannelLimits limits) {
  return std::make_shared<PageChannel>(platform, std::move(label), id, limits);
}

}  // namespace corvane
