#include "app/facilities/window_json.hpp"

namespace corvane {

namespace {

Json rect_json(const platform::Rect& rect) {
  return Json{{"x", rect.position.x},
              {"y", rect.position.y},
              {"width", rect.size.width},
              {"height", rect.size.height}};
}

}  // namespace

Json point_json(const platform::Point& point) { return Json{{"x", point.x}, {"y", point.y}}; }

Json point_json(const std::optional<platform::Point>& point) {
  return point ? point_json(*point) : Json(nullptr);
}

Json size_json(const platform::Size& size) { return Json{{"width", size.width}, {"height", size.height}}; }

const char* theme_name(platform::Theme theme) { return theme == platform::Theme::Dark ? "dark" : "light"; }

Json monitor_json(const std::optional<platform::MonitorInfo>& monitor) {
  if (!monitor) return nullptr;
  return Json{{"name", monitor->name ? Json(*monitor->name) : Json(nullptr)},
              {"position", point_json(monitor->bounds.position)},
              {"size", size_json(monitor->bounds.size)},
              {"scale_factor", monitor->scale_factor},
              {"work_area", rect_json(monitor->work_area)}};
}

Json window_properties_json(const platform::WindowInfo& info) {
  Json monitors = Json::array();
  for (const auto& monitor : info.monitors) monitors.push_back(monitor_json(monitor));
  return Json{{"label", info.label},
              {"title", info.title},
              {"position", point_json(info.position)},
              {"inner_position", point_json(info.inner_position)},
              {"size", size_json(info.size)},
              {"outer_size", size_json(info.outer_size)},
              {"scale_factor", info.scale_factor},
              {"theme", theme_name(info.theme)},
              {"maximized", info.maximized},
              {"minimized", info.minimized},
              {"fullscreen", info.fullscreen},
              {"focused", info.focused},
              {"visible", info.visible},
              {"decorated", info.decorated},
              {"resizable", info.resizable},
              {"maximizable", info.maximizable},
              {"minimizable", info.minimizable},
              {"closable", info.closable},
              {"always_on_top", info.always_on_top},
              {"monitor", monitor_json(info.monitor)},
              {"primary_monitor", monitor_json(info.primary_monitor)},
              {"monitors", std::move(monitors)},
              {"cursor_position", point_json(info.cursor_position)}};
}

}  // namespace corvane
