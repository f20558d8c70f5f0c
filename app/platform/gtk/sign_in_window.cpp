// The sign-in window: where a sign-in host's pop-up (window.open from the
// workspace) runs. Its view is related to the opener's, so the flow can post
// its result back through window.opener; it has its own, empty, content
// manager, so no bridge and no call handler reach its pages. It goes when
// its page closes it, when the flow returns to the server (the hooks say
// so), with the origin strip's button, or with the main window.

#include "app/platform/gtk/gtk_platform.hpp"
#include "app/platform/gtk/signals.hpp"

namespace corvane::platform::gtk {

namespace {

constexpr int kWidth = 520;
constexpr int kHeight = 680;

}  // namespace

WebKitWebView* GtkPlatform::open_sign_in_window(WebKitWebView* opener) {
  assert_main_thread();
  // One at a time: a new pop-up of the flow takes the place of the last.
  destroy_sign_in_window();
  sign_in_ = std::make_unique<SignInWindow>();
  SignInWindow& s = *sign_in_;
  GObjectPtr<WebKitUserContentManager> nothing(webkit_user_content_manager_new());
  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", opener, "user-content-manager",
                                        nothing.get(), "settings", webkit_web_view_get_settings(opener),
                                        nullptr));
  connect(s.view, "decide-policy", on_decide_policy, this);
  connect(s.view, "create", on_create, this);
  connect(s.view, "ready-to-show", on_sign_in_ready, this);
  connect(s.view, "close", on_sign_in_close, this);
  connect(s.view, "load-changed", on_sign_in_load_changed, this);
  // The main window's handlers, so that the engine's own dialogs never show
  // here: permissions are the server's pages' alone, and credentials go by
  // the main window's rule, for the document this window loads.
  connect(s.view, "authenticate", on_authenticate, this);
  connect(s.view, "permission-request", on_permission_request, this);
  connect(s.view, "query-permission-state", on_query_permission_state, this);
  connect(s.view, "enter-fullscreen", on_enter_fullscreen, this);
  connect(s.view, "show-notification", on_show_notification, this);

  s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* window = GTK_WINDOW(s.window);
  gtk_window_set_title(window, "登录");
  gtk_window_set_default_size(window, kWidth, kHeight);
  if (window_ && window_->window) {
    gtk_window_set_transient_for(window, GTK_WINDOW(window_->window));
  }
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  s.origin_strip = std::make_unique<OriginStrip>(GTK_BOX(column), sign_in_window_label, [this] {
    close_sign_in_window();
    if (window_ && window_->window) gtk_window_present(GTK_WINDOW(window_->window));
  });
  gtk_box_pack_start(GTK_BOX(column), GTK_WIDGET(s.view), TRUE, TRUE, 0);
  gtk_container_add(GTK_CONTAINER(s.window), column);
  connect(s.window, "delete-event", on_sign_in_delete, this);
  // The engine loads the pop-up's address into the view it is given.
  return s.view;
}

void GtkPlatform::on_sign_in_ready(WebKitWebView*, GtkPlatform* self) {
  if (self->sign_in_) gtk_widget_show_all(self->sign_in_->window);
}

void GtkPlatform::on_sign_in_close(WebKitWebView*, GtkPlatform* self) { self->close_sign_in_window(); }

gboolean GtkPlatform::on_sign_in_delete(GtkWidget*, GdkEvent*, GtkPlatform* self) {
  self->close_sign_in_window();
  return TRUE;
}

void GtkPlatform::on_sign_in_load_changed(WebKitWebView* view, WebKitLoadEvent event, GtkPlatform* self) {
  if (!self->is_sign_in_view(view)) return;
  if (event == WEBKIT_LOAD_STARTED) self->sign_in_->main_load_pending = true;
  if (event != WEBKIT_LOAD_COMMITTED) return;
  self->sign_in_->main_load_pending = false;
  const char* uri = webkit_web_view_get_uri(view);
  {
    std::lock_guard lock(self->committed_mutex_);
    self->sign_in_uri_ = uri ? uri : "";
  }
  // Only a sign-in host's document gets this far: the strip names it.
  self->sign_in_->origin_strip->show(view);
}

void GtkPlatform::close_sign_in_window() {
  assert_main_thread();
  if (!sign_in_ || sign_in_->close_source != 0) return;
  // Asked from one of the view's own signals: it goes once that returned.
  sign_in_->close_source = g_idle_add_full(
      G_PRIORITY_DEFAULT,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<GtkPlatform*>(data);
        if (self->sign_in_) self->sign_in_->close_source = 0;
        self->destroy_sign_in_window();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void GtkPlatform::destroy_sign_in_window() {
  assert_main_thread();
  if (!sign_in_) return;
  if (sign_in_->close_source != 0) g_source_remove(sign_in_->close_source);
  {
    std::lock_guard lock(committed_mutex_);
    sign_in_uri_.clear();
  }
  g_signal_handlers_disconnect_by_data(sign_in_->view, this);
  g_signal_handlers_disconnect_by_data(sign_in_->window, this);
  gtk_widget_destroy(sign_in_->window);
  sign_in_.reset();
}

}  // namespace corvane::platform::gtk
