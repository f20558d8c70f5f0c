// The main window: an overlay title bar over the web view, size and position
// tracking for the window-state file, the drag of the page's drag strip and
// the other things a page asks of its window.

#include <algorithm>

#include "app/platform/gtk/gtk_platform.hpp"
#include "app/platform/gtk/signals.hpp"
#include "app/platform/gtk/window_controls.hpp"
#include "core/build_info.hpp"

// gdkconfig.h (through gtk.h above) says which backends this GTK has.
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace corvane::platform::gtk {

namespace {

// GTK 3 cannot lay content under a window's own title bar, so the window has
// an empty (hidden) title bar and the window controls float in a transparent
// header bar over the top-right corner of the web view; the page draws its own
// drag strip beneath them. The find and download bars float over the page too.
constexpr char kWindowCss[] =
    "headerbar.corvane-controls { background: none; border: none; box-shadow: none;"
    " min-height: 0; padding: 4px 6px; margin: 0; }"
    "headerbar.corvane-controls button { min-height: 20px; min-width: 20px; padding: 2px; }"
    ".corvane-bar { background: @theme_bg_color; border: 1px solid @borders;"
    " border-radius: 6px; padding: 4px 8px; }"
    ".corvane-bar label { margin: 0 6px; }";

// Under Wayland a client neither learns nor chooses where its window sits:
// a position read there is a made-up value and one set is ignored.
bool positions_are_real() {
#ifdef GDK_WINDOWING_WAYLAND
  return !GDK_IS_WAYLAND_DISPLAY(gdk_display_get_default());
#else
  return true;
#endif
}

bool on_some_monitor(int x, int y) {
  GdkDisplay* display = gdk_display_get_default();
  for (int i = 0, n = gdk_display_get_n_monitors(display); i < n; ++i) {
    GdkRectangle area;
    gdk_monitor_get_geometry(gdk_display_get_monitor(display, i), &area);
    if (x >= area.x && y >= area.y && x < area.x + area.width && y < area.y + area.height) {
      return true;
    }
  }
  return false;
}

// The web process takes a while to start before it asks for the first page;
// the network process resolves the server's name (and keeps it) meanwhile.
void prefetch_server_name(WebKitWebContext* context, const std::string& url) {
  gchar* scheme_text = nullptr;
  gchar* host_text = nullptr;
  if (!g_uri_split(url.c_str(), G_URI_FLAGS_NONE, &scheme_text, nullptr, &host_text, nullptr,
                   nullptr, nullptr, nullptr, nullptr)) {
    return;
  }
  const GCharPtr scheme(scheme_text), host(host_text);
  const bool web = scheme && (g_str_equal(scheme.get(), "http") || g_str_equal(scheme.get(), "https"));
  if (web && host && *host.get() && !g_hostname_is_ip_address(host.get())) {
    webkit_web_context_prefetch_dns(context, host.get());
  }
}

}  // namespace

void GtkPlatform::create_window(GtkApplication* app, const WindowConfig& config) {
  assert_main_thread();
  window_ = std::make_unique<Window>();
  Window& w = *window_;
  w.label = config.label;
  w.positions = positions_are_real();
  w.normal_width = config.width;
  w.normal_height = config.height;
  {
    std::lock_guard lock(committed_mutex_);
    committed_label_ = config.label;
    window_open_ = true;
  }
  // The page load goes first: the web process starts and reads the page while
  // the rest of the window is built.
  w.view = create_web_view(config);
  webkit_web_view_load_uri(w.view, config.url.c_str());
  prefetch_server_name(web_context(), config.url);

  menubar_ = GObjectPtr<GMenu>(g_menu_new());
  gtk_application_set_menubar(app, G_MENU_MODEL(menubar_.get()));
  w.window = gtk_application_window_new(app);
  GtkWindow* window = GTK_WINDOW(w.window);
  gtk_window_set_title(window, config.title.c_str());
  gtk_window_set_default_size(window, config.width, config.height);

  GObjectPtr<GtkCssProvider> window_css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(window_css.get(), kWindowCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(w.window),
                                            GTK_STYLE_PROVIDER(window_css.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  GtkWidget* no_titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
  gtk_widget_set_no_show_all(no_titlebar, TRUE);  // never shown: no title bar row at all
  gtk_window_set_titlebar(window, no_titlebar);

  GtkWidget* controls = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(controls), TRUE);
  gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(controls), ":minimize,maximize,close");
  gtk_header_bar_set_custom_title(GTK_HEADER_BAR(controls), gtk_label_new(""));  // no title text
  gtk_style_context_add_class(gtk_widget_get_style_context(controls), "corvane-controls");
  gtk_widget_set_halign(controls, GTK_ALIGN_END);
  gtk_widget_set_valign(controls, GTK_ALIGN_START);

  GtkWidget* overlay = gtk_overlay_new();
  // The minimum holds for the page area itself. (Window geometry hints would
  // count the client-side frame and let the content shrink below it.)
  gtk_widget_set_size_request(overlay, config.min_width, config.min_height);
  gtk_container_add(GTK_CONTAINER(overlay), GTK_WIDGET(w.view));
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), controls);
  keep_window_controls_accessible(w.window, controls);
  w.controls = controls;
  w.find_bar = std::make_unique<FindBar>(GTK_OVERLAY(overlay), w.view);
  w.download_bar = std::make_unique<DownloadBar>(GTK_OVERLAY(overlay));
  w.zoom_indicator = std::make_unique<ZoomIndicator>(GTK_OVERLAY(overlay), [this] { apply_zoom(ZoomStep::Reset); });
  // The origin strip sits above the page, outside the overlay: nothing the
  // page draws can reach it.
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  w.origin_strip = std::make_unique<OriginStrip>(GTK_BOX(column), w.label, [this] {
    if (page_hooks_.back_to_workspace) page_hooks_.back_to_workspace();
  });
  gtk_box_pack_start(GTK_BOX(column), overlay, TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(window), column);

  w.background_css = GObjectPtr<GtkCssProvider>(gtk_css_provider_new());
  gtk_style_context_add_provider(gtk_widget_get_style_context(w.window),
                                 GTK_STYLE_PROVIDER(w.background_css.get()),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  (void)set_background(w.label, config.background);

  connect(w.window, "delete-event", on_delete, this);
  connect(w.window, "window-state-event", on_window_state, this);
  connect(w.window, "configure-event", on_configure, this);
  connect(w.window, "key-press-event", on_key_press, this);
  connect(w.view, "button-press-event", on_button_press, this);

  if (config.restore) apply_restore(*config.restore);
  // The keys go to the page from the start: the window controls, focusable
  // for the keyboard, would otherwise take the first focus.
  gtk_window_set_focus(GTK_WINDOW(w.window), GTK_WIDGET(w.view));
  if (config.hidden) {
    // Everything but the window itself, which a later start presents; made
    // real now so that it has its surface (and app id) from the start.
    gtk_widget_show_all(column);
    gtk_widget_realize(w.window);
  } else {
    gtk_widget_show_all(w.window);
  }
  watch_window_events();
#ifdef GDK_WINDOWING_WAYLAND
  // Docks and task switchers find a Wayland window's desktop entry (its icon
  // and name) by the window's app id, which GTK takes from the program's
  // name; the entry is named after the bundle identifier. (X11 goes by the
  // window class, which the entry names.)
  if (GdkWindow* surface = gtk_widget_get_window(w.window); GDK_IS_WAYLAND_WINDOW(surface)) {
    gdk_wayland_window_set_application_id(surface, std::string(build::bundle_identifier).c_str());
  }
#endif
}

void GtkPlatform::close_window() {
  assert_main_thread();
  destroy_sign_in_window();
  {
    std::lock_guard lock(committed_mutex_);
    window_open_ = false;
  }
  stop_watching_window_events();
  if (window_ && window_->window) {
    // Nothing the window does while it goes (focus, size) is news for a page.
    g_signal_handlers_disconnect_by_data(window_->window, this);
    gtk_widget_destroy(window_->window);
  }
  if (window_ && window_->settle_source != 0) g_source_remove(window_->settle_source);
  window_.reset();
}

void GtkPlatform::apply_restore(const WindowState& saved) {
  GtkWindow* window = GTK_WINDOW(window_->window);
  // Leaving maximized or full screen first, so that the size below is the
  // one the window returns to.
  if (!saved.fullscreen) gtk_window_unfullscreen(window);
  if (!saved.maximized) gtk_window_unmaximize(window);
  if (saved.width > 0 && saved.height > 0) {
    // A default size counts only for a window not yet shown.
    if (gtk_widget_get_realized(window_->window)) {
      gtk_window_resize(window, static_cast<int>(saved.width), static_cast<int>(saved.height));
    } else {
      gtk_window_set_default_size(window, static_cast<int>(saved.width), static_cast<int>(saved.height));
    }
    window_->normal_width = static_cast<int>(saved.width);
    window_->normal_height = static_cast<int>(saved.height);
  }
  // A position from a monitor that is gone would put the window out of reach.
  // Where positions are not real they are kept as they were read, so that a
  // session of another kind finds its own again.
  if (window_->positions && on_some_monitor(saved.x, saved.y)) {
    gtk_window_move(window, saved.x, saved.y);
  }
  window_->normal_x = saved.x;
  window_->normal_y = saved.y;
  window_->state.prev_x = saved.prev_x;
  window_->state.prev_y = saved.prev_y;
  gtk_window_set_decorated(window, saved.decorated);
  if (saved.maximized) gtk_window_maximize(window);
  if (saved.fullscreen) gtk_window_fullscreen(window);
  // A saved "hidden" is not applied: the one window is the only way to reach
  // the program, so it is always shown.
}

Status<std::string> GtkPlatform::apply_window_state(const std::string& label, const WindowState& state) {
  assert_main_thread();
  if (!find(label)) return fail(std::string("找不到窗口：") + label);
  apply_restore(state);
  return Unit{};
}

Status<std::string> GtkPlatform::window_action(const std::string& label, WindowAction action) {
  assert_main_thread();
  Window* w = find(label);
  if (!w) return fail(std::string("找不到窗口：") + label);
  GtkWindow* window = GTK_WINDOW(w->window);
  switch (action) {
    case WindowAction::Close:
      // The close may destroy the window and its web view: not inside the
      // page's own call, which still answers first.
      post([this, label] {
        if (Window* shown = find(label)) gtk_window_close(GTK_WINDOW(shown->window));
      });
      break;
    case WindowAction::Minimize:
      gtk_window_iconify(window);
      break;
    case WindowAction::ToggleMaximize:
      if (gtk_window_is_maximized(window)) {
        gtk_window_unmaximize(window);
      } else {
        gtk_window_maximize(window);
      }
      break;
    case WindowAction::Focus:
      gtk_window_deiconify(window);
      gtk_window_present(window);
      break;
    case WindowAction::FocusWebView:
      gtk_widget_grab_focus(GTK_WIDGET(w->view));
      break;
    case WindowAction::Find:
      w->find_bar->show();
      break;
    case WindowAction::ZoomIn:
      apply_zoom(ZoomStep::In);
      break;
    case WindowAction::ZoomOut:
      apply_zoom(ZoomStep::Out);
      break;
    case WindowAction::ZoomReset:
      apply_zoom(ZoomStep::Reset);
      break;
    case WindowAction::Print:
      print_page();
      break;
    case WindowAction::ToggleInspector: {
      // Shown only where the web view's developer extras are on (testing
      // builds); elsewhere the engine ignores the request.
      WebKitWebInspector* inspector = webkit_web_view_get_inspector(w->view);
      if (webkit_web_inspector_get_web_view(inspector)) {
        webkit_web_inspector_close(inspector);
      } else {
        webkit_web_inspector_show(inspector);
      }
      break;
    }
  }
  return Unit{};
}

std::optional<WindowState> GtkPlatform::window_state(const std::string& label) const {
  assert_main_thread();
  const Window* w = find(label);
  if (!w) return std::nullopt;
  GtkWindow* window = GTK_WINDOW(w->window);
  WindowState state = w->state;
  int width = 0, height = 0, x = w->normal_x, y = w->normal_y;
  gtk_window_get_size(window, &width, &height);
  // A maximized or full-screen window keeps the size it returns to, so that
  // leaving that state after a restart gives the window the user had.
  if ((state.maximized || state.fullscreen) && w->normal_width > 0 && w->normal_height > 0) {
    width = w->normal_width;
    height = w->normal_height;
  }
  if (w->positions) gtk_window_get_position(window, &x, &y);
  state.width = static_cast<std::uint32_t>(std::max(width, 0));
  state.height = static_cast<std::uint32_t>(std::max(height, 0));
  state.x = x;
  state.y = y;
  state.visible = gtk_widget_get_visible(w->window);
  state.decorated = gtk_window_get_decorated(window);
  return state;
}

void GtkPlatform::show_origin_strip(const std::string& label, bool shown) {
  assert_main_thread();
  Window* w = find(label);
  if (!w || !w->origin_strip) return;
  if (shown) {
    w->origin_strip->show(w->view);
  } else {
    w->origin_strip->hide();
  }
}

Status<std::string> GtkPlatform::set_background(const std::string& label, Rgba colour) {
  assert_main_thread();
  Window* w = find(label);
  if (!w) return fail(std::string("找不到窗口：") + label);
  const GdkRGBA rgba{colour.r / 255.0, colour.g / 255.0, colour.b / 255.0, colour.a / 255.0};
  GCharPtr css_colour(gdk_rgba_to_string(&rgba));
  const std::string css = std::string("window { background-color: ") + css_colour.get() + "; }";
  GErrorPtr error;
  if (!gtk_css_provider_load_from_data(w->background_css.get(), css.c_str(), -1,
                                       GErrorOut(error))) {
    return fail(error_text(error));
  }
  webkit_web_view_set_background_color(w->view, &rgba);
  return Unit{};
}

void GtkPlatform::start_drag(const std::string& label) {
  assert_main_thread();
  Window* w = find(label);
  if (!w || w->press_button == 0) return;
  GdkWindow* gdk_window = gtk_widget_get_window(w->window);
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(gdk_window)));
  GdkModifierType mask{};
  gdk_device_get_state(pointer, gdk_window, nullptr, &mask);
  // The page asks after the press; if the button is already up, a move
  // started now would follow the pointer with no button to end it.
  if (!(mask & GDK_BUTTON1_MASK)) return;
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<int>(w->press_button),
                             static_cast<int>(w->press_x_root), static_cast<int>(w->press_y_root),
                             w->press_time);
}

gboolean GtkPlatform::on_delete(GtkWidget* window, GdkEvent*, GtkPlatform* self) {
  if (self->close_handler_ && self->close_handler_()) {
    // Running on in the background: the window waits hidden for the next
    // start of the program.
    gtk_widget_hide(window);
    return TRUE;
  }
  self->shut_down(0);
  return TRUE;  // shut_down destroyed the window itself
}

gboolean GtkPlatform::on_window_state(GtkWidget*, GdkEventWindowState* event, GtkPlatform* self) {
  Window& w = *self->window_;
  const bool maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  if (maximized && !w.state.maximized && w.positions) {
    w.state.prev_x = w.normal_x;
    w.state.prev_y = w.normal_y;
  }
  w.state.maximized = maximized;
  w.state.fullscreen = event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN;
  return FALSE;
}

gboolean GtkPlatform::on_configure(GtkWidget*, GdkEventConfigure*, GtkPlatform* self) {
  self->schedule_settle();
  return FALSE;
}

void GtkPlatform::schedule_settle() {
  Window& w = *window_;
  // The compositor may report the size of a maximized window before it says
  // the window is maximized (Wayland does): the size counts as the normal one
  // only once every event waiting now has been handled.
  if (w.settle_source != 0) return;
  w.settle_source = g_idle_add(+[](gpointer data) -> gboolean {
    auto* self = static_cast<GtkPlatform*>(data);
    Window& w = *self->window_;
    w.settle_source = 0;
    if (!w.state.maximized && !w.state.fullscreen) {
      // Logical pixels at every scale, like the window-state file's.
      gtk_window_get_size(GTK_WINDOW(w.window), &w.normal_width, &w.normal_height);
      if (w.positions) gtk_window_get_position(GTK_WINDOW(w.window), &w.normal_x, &w.normal_y);
    }
    self->report_geometry();
    return G_SOURCE_REMOVE;
  }, this);
}

gboolean GtkPlatform::on_button_press(GtkWidget*, GdkEventButton* event, GtkPlatform* self) {
  Window& w = *self->window_;
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    w.press_button = event->button;
    w.press_x_root = event->x_root;
    w.press_y_root = event->y_root;
    w.press_time = event->time;
  }
  return FALSE;  // the web view handles the press as usual
}

}  // namespace corvane::platform::gtk
