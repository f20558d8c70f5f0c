// What the window is now for the page (window.properties): geometry in
// logical pixels, flags, the monitors, the pointer and the desktop's theme.

#include <algorithm>
#include <cctype>

#include "app/platform/gtk/gtk_platform.hpp"

namespace corvane::platform::gtk {

namespace {

Size size_of(int width, int height) {
  return {static_cast<std::uint32_t>(std::max(width, 0)), static_cast<std::uint32_t>(std::max(height, 0))};
}

Rect rect_of(const GdkRectangle& area) { return {{area.x, area.y}, size_of(area.width, area.height)}; }

MonitorInfo monitor_info(GdkMonitor* monitor) {
  MonitorInfo info;
  // GDK names an X11 monitor by its output (the model field); Wayland
  // compositors give a model name, or none.
  if (const char* model = gdk_monitor_get_model(monitor); model && *model) info.name = model;
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  info.bounds = rect_of(area);
  gdk_monitor_get_workarea(monitor, &area);
  info.work_area = rect_of(area);
  info.scale_factor = gdk_monitor_get_scale_factor(monitor);
  return info;
}

// Where `widget` starts in its toplevel's own coordinates.
Point window_corner(GtkWidget* widget) {
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(widget, gtk_widget_get_toplevel(widget), 0, 0, &x, &y);
  return {x, y};
}

// The top-left corner of what the toplevel `window` shows inside its frame.
Point content_corner(GtkWidget* window) {
  struct Corner {
    std::optional<Point> point;
  } corner;
  gtk_container_forall(GTK_CONTAINER(window), +[](GtkWidget* child, gpointer data) {
    if (!gtk_widget_get_visible(child)) return;
    auto& corner = *static_cast<Corner*>(data);
    GtkAllocation area;
    gtk_widget_get_allocation(child, &area);
    if (!corner.point) {
      corner.point = Point{area.x, area.y};
    } else {
      corner.point->x = std::min(corner.point->x, area.x);
      corner.point->y = std::min(corner.point->y, area.y);
    }
  }, &corner);
  return corner.point.value_or(Point{});
}

bool ends_with_dark(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name.ends_with("-dark") || name.ends_with(":dark");
}

}  // namespace

Theme GtkPlatform::desktop_theme() {
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return Theme::Light;
  gboolean prefer_dark = FALSE;
  gchar* theme_name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &theme_name,
               nullptr);
  const GCharPtr name(theme_name);
  // A desktop set to dark either asks applications for their dark variant
  // or gives them a dark theme by name ("Adwaita-dark", "Theme:dark").
  return prefer_dark || (name && ends_with_dark(name.get())) ? Theme::Dark : Theme::Light;
}

Size GtkPlatform::inner_size(const Window& w) {
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
  return size_of(width, height);
}

Point GtkPlatform::outer_position(const Window& w) {
  GdkRectangle frame{};
  if (GdkWindow* surface = gtk_widget_get_window(w.window)) gdk_window_get_frame_extents(surface, &frame);
  return {frame.x, frame.y};
}

std::optional<WindowInfo> GtkPlatform::window_info(const std::string& label) const {
  assert_main_thread();
  const Window* w = find(label);
  if (!w) return std::nullopt;
  GtkWindow* window = GTK_WINDOW(w->window);
  GdkWindow* surface = gtk_widget_get_window(w->window);
  const GdkWindowState state = surface ? gdk_window_get_state(surface) : GdkWindowState{};

  WindowInfo info;
  info.label = w->label;
  if (const char* title = gtk_window_get_title(window)) info.title = title;
  info.size = inner_size(*w);
  info.outer_size = info.size;
  if (surface) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(surface, &frame);
    info.outer_size = size_of(frame.width, frame.height);
  }
  info.scale_factor = gtk_widget_get_scale_factor(w->window);
  info.theme = desktop_theme();
  info.maximized = gtk_window_is_maximized(window);
  info.minimized = state & GDK_WINDOW_STATE_ICONIFIED;
  info.fullscreen = state & GDK_WINDOW_STATE_FULLSCREEN;
  info.focused = gtk_window_is_active(window);
  info.visible = gtk_widget_get_visible(w->window);
  info.decorated = gtk_window_get_decorated(window);
  info.resizable = gtk_window_get_resizable(window);
  // GTK 3 offers maximizing exactly to resizable windows and minimizing to
  // every normal one.
  info.maximizable = info.resizable;
  info.minimizable = true;
  info.closable = gtk_window_get_deletable(window);
  info.always_on_top = state & GDK_WINDOW_STATE_ABOVE;

  if (w->positions && surface) info.position = outer_position(*w);
  // The content starts at its first shown part: the menu bar where the
  // window shows one, else the overlay with the web view. The client-side
  // frame's border and shadow lie around it.
  const Point content = content_corner(w->window);
  const Point view = window_corner(GTK_WIDGET(w->view));
  info.web_view = {{view.x - content.x, view.y - content.y},
                   size_of(gtk_widget_get_allocated_width(GTK_WIDGET(w->view)),
                           gtk_widget_get_allocated_height(GTK_WIDGET(w->view)))};
  if (w->positions && surface) {
    int x = 0, y = 0;
    gdk_window_get_origin(surface, &x, &y);
    info.inner_position = Point{x + content.x, y + content.y};
  }

  GdkDisplay* display = gtk_widget_get_display(w->window);
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    info.monitors.push_back(monitor_info(gdk_display_get_monitor(display, i)));
  }
  if (surface) {
    if (GdkMonitor* monitor = gdk_display_get_monitor_at_window(display, surface)) {
      info.monitor = monitor_info(monitor);
    }
  }
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display)) info.primary_monitor = monitor_info(primary);
  // Under Wayland the pointer's place is known only over our own surfaces.
  if (w->positions) {
    if (GdkSeat* seat = gdk_display_get_default_seat(display); seat && gdk_seat_get_pointer(seat)) {
      int x = 0, y = 0;
      gdk_device_get_position(gdk_seat_get_pointer(seat), nullptr, &x, &y);
      info.cursor_position = Point{x, y};
    }
  }
  return info;
}

}  // namespace corvane::platform::gtk
