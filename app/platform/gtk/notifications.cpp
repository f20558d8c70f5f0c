// Web notifications become desktop notifications for the pages the user
// allowed them (asked in permissions.cpp); a notification that still reaches
// us from elsewhere is dropped. Clicking one brings the window forward. The
// engine shows them through the desktop's notification service.

#include "app/platform/gtk/gtk_platform.hpp"
#include "app/platform/gtk/signals.hpp"

namespace corvane::platform::gtk {

namespace {

bool may_notify(const PageHooks& hooks, WebKitWebView* view) {
  const char* uri = webkit_web_view_get_uri(view);
  return hooks.may_notify && uri && hooks.may_notify(uri);
}

}  // namespace

gboolean GtkPlatform::on_show_notification(WebKitWebView* view, WebKitNotification* notification,
                                           GtkPlatform* self) {
  if (!may_notify(self->page_hooks_, view)) {
    webkit_notification_close(notification);
    return TRUE;
  }
  connect(notification, "clicked", +[](WebKitNotification*, GtkPlatform* self) {
    if (self->window_ && self->window_->window) gtk_window_present(GTK_WINDOW(self->window_->window));
  }, self);
  return FALSE;  // the engine shows it
}

}  // namespace corvane::platform::gtk
