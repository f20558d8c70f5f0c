#include "app/platform/gtk/window_controls.hpp"

#include "app/platform/gtk/signals.hpp"

namespace corvane::platform::gtk {

namespace {

const char* control_name(GtkWidget* button) {
  GtkStyleContext* style = gtk_widget_get_style_context(button);
  if (gtk_style_context_has_class(style, "minimize")) return "最小化";
  if (gtk_style_context_has_class(style, "maximize")) {
    GtkWidget* window = gtk_widget_get_toplevel(button);
    const bool maximized = GTK_IS_WINDOW(window) && gtk_window_is_maximized(GTK_WINDOW(window));
    return maximized ? "还原" : "最大化";
  }
  if (gtk_style_context_has_class(style, "close")) return "关闭";
  return nullptr;
}

void name_control(GtkWidget* widget, gpointer) {
  if (!GTK_IS_BUTTON(widget)) return;
  const char* name = control_name(widget);
  if (!name) return;
  gtk_widget_set_can_focus(widget, TRUE);
  // A click leaves the focus where it was (in the page); Tab reaches them.
  gtk_widget_set_focus_on_click(widget, FALSE);
  gtk_widget_set_tooltip_text(widget, name);
  atk_object_set_name(gtk_widget_get_accessible(widget), name);
}

// The controls sit in boxes of the header bar's own (internal children).
void name_controls_in(GtkWidget* widget, gpointer) {
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), name_control, nullptr);
}

void name_controls(GtkWidget* controls) {
  gtk_container_forall(GTK_CONTAINER(controls), name_controls_in, nullptr);
}

}  // namespace

void keep_window_controls_accessible(GtkWidget* window, GtkWidget* controls) {
  name_controls(controls);
  // Both run after the header bar's own handlers, which rebuild the controls.
  connect(controls, "realize", +[](GtkWidget* header, GtkWidget*) { name_controls(header); }, controls);
  connect(window, "window-state-event",
          +[](GtkWidget*, GdkEventWindowState*, GtkWidget* header) -> gboolean {
            name_controls(header);
            return FALSE;
          },
          controls);
}

}  // namespace corvane::platform::gtk
