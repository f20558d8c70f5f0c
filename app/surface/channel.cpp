#include "app/surface/channel.hpp"

#include <mutex>

namespace corvane {

namespace {

class PageChannel final : public Channel {
 public:
  PageChannel(platform::Platform& platform, std::string label, std::uint64_t id)
      : platform_(platform), label_(std::move(label)), id_(id) {}

  bool send(const Json& message) override {
    std::string text = to_json_text(message);
    // The index and the hand-over go together so that concurrent senders
    // also reach the platform in index order; the page still reorders.
    std::lock_guard lock(mutex_);
    platform_.send_channel_message(label_, id_, next_index_++, std::move(text));
    return true;
  }

 private:
  platform::Platform& platform_;
  const std::string label_;
  const std::uint64_t id_;
  std::mutex mutex_;
  std::uint64_t next_index_ = 0;
};

}  // namespace

std::shared_ptr<Channel> make_page_channel(platform::Platform& platform, std::string label,
                                           std::uint64_t id) {
  return std::make_shared<PageChannel>(platform, std::move(label), id);
}

std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace corvane
