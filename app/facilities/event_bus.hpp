#pragma once

// The event bus between the window's page and the native side. A page
// listens to an event by name through a channel of its own; the program
// (window events, tray and menu clicks) and the page itself emit. Each
// listener gets {"event", "id", "payload"} per event, in emit order.
// Listeners belong to the document that made them and go when the next one
// replaces it. What a page emits is refused while the listeners' pages have
// not taken more than a bound of what was sent to them, so a page that
// emits large payloads to many listeners cannot pile them up. Thread-safe.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app/surface/command_table.hpp"
#include "core/result.hpp"

namespace corvane {

// Names are 1 to 128 characters of letters, digits and - / : _ .
bool is_event_name(std::string_view name);

// Of event payloads sent and not yet taken by the listeners' pages, at most
// this much before a page's emit is refused.
inline constexpr std::size_t max_pending_event_bytes = std::size_t{32} << 20;

class EventBus {
 public:
  // Listener ids start at 1 and are never given out twice in a run.
  std::uint64_t listen(std::string window_label, std::string event, std::shared_ptr<Channel> channel);
  // False when no listener has that id.
  bool unlisten(std::uint64_t id);
  // To every listener of `event`, in every window.
  void emit(std::string_view event, const Json& payload);
  // To the listeners of `event` in window `window_label` only.
  void emit_to(std::string_view window_label, std::string_view event, const Json& payload);
  // The same for an event a page emits: refused (in Chinese) when it would
  // take the listeners' pending payloads past max_pending_event_bytes.
  Status<std::string> page_emit(std::string_view event, const Json& payload);
  Status<std::string> page_emit_to(std::string_view window_label, std::string_view event, const Json& payload);
  // Drops the listeners of window `window_label` (its document went).
  void forget_window(std::string_view window_label);
  std::size_t listener_count() const;

 private:
  struct Listener {
    std::string window_label;
    std::string event;
    std::shared_ptr<Channel> channel;
  };
  Status<std::string> send(const std::string_view* window_label, std::string_view event, const Json& payload,
                           bool bounded);

  mutable std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, Listener> listeners_;
};

}  // namespace corvane
