// The window's keyboard shortcuts for the page: find (Ctrl+F opens the find
// bar), zoom (Ctrl+=, Ctrl+-, Ctrl+0; the application keeps the level),
// print (Ctrl+P, the native print dialog), back and forward (Alt+Left/Right),
// reload (Ctrl+R, F5) and F6 between the page and the window controls. They are window shortcuts rather than menu items: the
// menu bar holds the one product menu and nothing else. The window sees the
// keys before the page does, like a browser's own shortcuts.

#include <gdk/gdkkeysyms.h>

#include "app/platform/gtk/gtk_platform.hpp"

namespace corvane::platform::gtk {

void GtkPlatform::apply_zoom(ZoomStep step) {
  WebKitWebView* view = window_->view;
  const double current = webkit_web_view_get_zoom_level(view);
  double level = 1.0;
  if (page_hooks_.zoom) {
    level = page_hooks_.zoom(current, step);
  } else if (step != ZoomStep::Reset) {
    level = current * (step == ZoomStep::In ? 1.1 : 1 / 1.1);
  }
  webkit_web_view_set_zoom_level(view, level);
}

void GtkPlatform::set_zoom_indicator(const std::string& label, std::optional<std::string> text) {
  assert_main_thread();
  if (Window* w = find(label)) w->zoom_indicator->show(text);
}

void GtkPlatform::print_page() {
  GObjectPtr<WebKitPrintOperation> print(webkit_print_operation_new(window_->view));
  webkit_print_operation_run_dialog(print.get(), GTK_WINDOW(window_->window));
}

gboolean GtkPlatform::on_key_press(GtkWidget*, GdkEventKey* event, GtkPlatform* self) {
  if (!self->window_) return FALSE;
  self->start_spell_checking();
  WebKitWebView* view = self->window_->view;
  const GdkModifierType mods = GdkModifierType(
      event->state & (GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK | GDK_SUPER_MASK));
  const bool ctrl = mods == GDK_CONTROL_MASK;
  // Ctrl+= is Ctrl+Shift+= on many layouts ("+"), so Shift is allowed there.
  const bool ctrl_any_shift = (mods & ~GDK_SHIFT_MASK) == GDK_CONTROL_MASK;
  const bool alt = mods == GDK_MOD1_MASK;
  const guint key = gdk_keyval_to_lower(event->keyval);

  if (ctrl && key == GDK_KEY_f) {
    self->window_->find_bar->show();
  } else if (ctrl_any_shift && (key == GDK_KEY_equal || key == GDK_KEY_plus || key == GDK_KEY_KP_Add)) {
    self->apply_zoom(ZoomStep::In);
  } else if (ctrl && (key == GDK_KEY_minus || key == GDK_KEY_KP_Subtract)) {
    self->apply_zoom(ZoomStep::Out);
  } else if (ctrl && (key == GDK_KEY_0 || key == GDK_KEY_KP_0)) {
    self->apply_zoom(ZoomStep::Reset);
  } else if (ctrl && key == GDK_KEY_p) {
    self->print_page();
  } else if (alt && key == GDK_KEY_Left) {
    self->dismiss_script_dialog();
    webkit_web_view_go_back(view);
  } else if (alt && key == GDK_KEY_Right) {
    self->dismiss_script_dialog();
    webkit_web_view_go_forward(view);
  } else if (mods == 0 && key == GDK_KEY_F6) {
    // As in a browser, F6 moves between the page and the window's own
    // controls: the page keeps Tab to itself, cycling through its elements.
    if (gtk_widget_has_focus(GTK_WIDGET(view))) {
      gtk_widget_child_focus(self->window_->controls, GTK_DIR_TAB_FORWARD);
    } else {
      gtk_widget_grab_focus(GTK_WIDGET(view));
    }
  } else if ((ctrl && key == GDK_KEY_r) || (mods == 0 && key == GDK_KEY_F5)) {
    self->dismiss_script_dialog();
    webkit_web_view_reload(view);
  } else {
    return FALSE;
  }
  return TRUE;
}

}  // namespace corvane::platform::gtk
