#include "app/facilities/event_bus.hpp"

#include <utility>

#include "app/surface/channel.hpp"

namespace corvane {

bool is_event_name(std::string_view name) {
  if (name.empty() || name.size() > 128) return false;
  for (const char c : name) {
    const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '/' || c == ':' || c == '_' || c == '.';
    if (!fits) return false;
  }
  return true;
}

std::uint64_t EventBus::listen(std::string window_label, std::string event, std::shared_ptr<Channel> channel) {
  std::lock_guard lock(mutex_);
  const std::uint64_t id = next_++;
  listeners_.emplace(id, Listener{std::move(window_label), std::move(event), std::move(channel)});
  return id;
}

bool EventBus::unlisten(std::uint64_t id) {
  std::shared_ptr<Channel> dropped;
  std::lock_guard lock(mutex_);
  auto it = listeners_.find(id);
  if (it == listeners_.end()) return false;
  dropped = std::move(it->second.channel);
  listeners_.erase(it);
  return true;
}

void EventBus::emit(std::string_view event, const Json& payload) {
  (void)send(nullptr, event, payload, false);
}

void EventBus::emit_to(std::string_view window_label, std::string_view event, const Json& payload) {
  (void)send(&window_label, event, payload, false);
}

Status<std::string> EventBus::page_emit(std::string_view event, const Json& payload) {
  return send(nullptr, event, payload, true);
}

Status<std::string> EventBus::page_emit_to(std::string_view window_label, std::string_view event,
                                           const Json& payload) {
  return send(&window_label, event, payload, true);
}

Status<std::string> EventBus::send(const std::string_view* window_label, std::string_view event,
                                   const Json& payload, bool bounded) {
  // Sent outside the lock: a channel hands over on its own schedule, and a
  // listener's page may call back into the bus meanwhile.
  std::vector<std::pair<std::uint64_t, std::shared_ptr<Channel>>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, listener] : listeners_) {
      if (listener.event != event) continue;
      if (window_label && listener.window_label != *window_label) continue;
      targets.emplace_back(id, listener.channel);
    }
  }
  if (bounded && !targets.empty()) {
    // What each listener's message adds: the payload and its envelope.
    const std::size_t message_bytes = to_json_text(payload).size() + event.size() + 64;
    std::size_t pending = 0;
    for (const auto& [id, channel] : targets) pending += channel->backlog_bytes();
    if (pending + message_bytes * targets.size() > max_pending_event_bytes) {
      return fail("事件数据过多：页面尚未取走的事件数据最多 " + std::to_string(max_pending_event_bytes >> 20) +
                  " MiB（已有 " + std::to_string(pending >> 10) + " KiB，此事件发给 " +
                  std::to_string(targets.size()) + " 个监听共 " +
                  std::to_string((message_bytes * targets.size()) >> 10) + " KiB），请稍后再发");
    }
  }
  for (const auto& [id, channel] : targets) {
    Json message = Json::object();
    message["event"] = std::string(event);
    message["id"] = id;
    message["payload"] = payload;
    if (!channel->send(message)) unlisten(id);
  }
  return Unit{};
}

void EventBus::forget_window(std::string_view window_label) {
  std::vector<std::shared_ptr<Channel>> dropped;
  std::lock_guard lock(mutex_);
  for (auto it = listeners_.begin(); it != listeners_.end();) {
    if (it->second.window_label == window_label) {
      dropped.push_back(std::move(it->second.channel));
      it = listeners_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t EventBus::listener_count() const {
  std::lock_guard lock(mutex_);
  return listeners_.size();
}

}  // namespace corvane
