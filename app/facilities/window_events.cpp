#include "app/facilities/window_events.hpp"

#include "app/facilities/window_json.hpp"

namespace corvane {

void emit_window_event(EventBus& bus, const platform::WindowEvent& event) {
  using Kind = platform::WindowEvent::Kind;
  switch (event.kind) {
    case Kind::Focus:
      bus.emit_to(event.label, "window.focus", Json::object());
      return;
    case Kind::Blur:
      bus.emit_to(event.label, "window.blur", Json::object());
      return;
    case Kind::Resized:
      bus.emit_to(event.label, "window.resized", size_json(event.size));
      return;
    case Kind::Moved:
      bus.emit_to(event.label, "window.moved", point_json(event.position));
      return;
    case Kind::ThemeChanged:
      bus.emit_to(event.label, "window.theme_changed", Json{{"theme", theme_name(event.theme)}});
      return;
    case Kind::ScaleChanged:
      bus.emit_to(event.label, "window.scale_changed",
                  Json{{"scale_factor", event.scale_factor}, {"size", size_json(event.size)}});
      return;
  }
}

void emit_close_requested(EventBus& bus, std::string_view window_label) {
  bus.emit_to(window_label, "window.close_requested", Json::object());
}

}  // namespace corvane
