// Changes of the window for the page's window events. A drag-resize sends
// a configure event per pointer motion: geometry is compared once the
// events waiting are handled (the settle step of window.cpp), and only a
// value that differs from the last one reported goes out.

#include <utility>

#include "app/platform/gtk/gtk_platform.hpp"
#include "app/platform/gtk/signals.hpp"

namespace corvane::platform::gtk {

namespace {

WindowEvent event_of(WindowEvent::Kind kind) {
  WindowEvent event;
  event.kind = kind;
  return event;
}

}  // namespace

void GtkPlatform::watch_window_events() {
  Window& w = *window_;
  w.reported_size = inner_size(w);
  if (w.positions) w.reported_position = outer_position(w);
  w.reported_scale = gtk_widget_get_scale_factor(w.window);
  w.reported_focus = gtk_window_is_active(GTK_WINDOW(w.window));
  w.reported_theme = desktop_theme();
  connect(w.window, "notify::is-active", on_active_changed, this);
  connect(w.window, "notify::scale-factor", on_scale_changed, this);
  if (GtkSettings* settings = gtk_settings_get_default()) {
    for (const char* signal : {"notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name"}) {
      w.theme_handlers.push_back(connect(settings, signal, on_theme_changed, this));
    }
  }
}

void GtkPlatform::stop_watching_window_events() {
  if (!window_) return;
  GtkSettings* settings = gtk_settings_get_default();
  for (gulong handler : window_->theme_handlers) {
    if (settings) g_signal_handler_disconnect(settings, handler);
  }
  window_->theme_handlers.clear();
}

void GtkPlatform::set_window_event_handler(std::function<void(const WindowEvent&)> handler) {
  assert_main_thread();
  window_event_handler_ = std::move(handler);
}

void GtkPlatform::report(WindowEvent event) {
  event.label = window_->label;
  if (window_event_handler_) window_event_handler_(event);
}

void GtkPlatform::report_geometry() {
  Window& w = *window_;
  const Size size = inner_size(w);
  const int scale = gtk_widget_get_scale_factor(w.window);
  if (scale != w.reported_scale) {
    w.reported_scale = scale;
    WindowEvent event = event_of(WindowEvent::Kind::ScaleChanged);
    event.size = size;
    event.scale_factor = scale;
    report(std::move(event));
  }
  if (size != w.reported_size) {
    w.reported_size = size;
    WindowEvent event = event_of(WindowEvent::Kind::Resized);
    event.size = size;
    report(std::move(event));
  }
  // Under Wayland the window has no position to report.
  if (w.positions) {
    const Point position = outer_position(w);
    if (position != w.reported_position) {
      w.reported_position = position;
      WindowEvent event = event_of(WindowEvent::Kind::Moved);
      event.position = position;
      report(std::move(event));
    }
  }
}

void GtkPlatform::on_active_changed(GtkWidget* window, GParamSpec*, GtkPlatform* self) {
  Window& w = *self->window_;
  const bool focused = gtk_window_is_active(GTK_WINDOW(window));
  if (focused == w.reported_focus) return;
  w.reported_focus = focused;
  self->report(event_of(focused ? WindowEvent::Kind::Focus : WindowEvent::Kind::Blur));
}

void GtkPlatform::on_scale_changed(GtkWidget*, GParamSpec*, GtkPlatform* self) { self->schedule_settle(); }

void GtkPlatform::on_theme_changed(GtkSettings*, GParamSpec*, GtkPlatform* self) {
  if (!self->window_) return;
  Window& w = *self->window_;
  // A theme switch may change both settings, one after the other.
  const Theme theme = desktop_theme();
  if (theme == w.reported_theme) return;
  w.reported_theme = theme;
  WindowEvent event = event_of(WindowEvent::Kind::ThemeChanged);
  event.theme = theme;
  self->report(std::move(event));
}

}  // namespace corvane::platform::gtk
