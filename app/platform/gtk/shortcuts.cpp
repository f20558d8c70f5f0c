// The window's keyboard shortcuts for the page: find (Ctrl+F, with a small
// find bar: Enter and Shift+Enter step through the matches, Escape closes
// it), zoom (Ctrl+=, Ctrl+-, Ctrl+0; the application keeps the level), print
// (Ctrl+P, the native print dialog), back and forward (Alt+Left/Right) and
// reload (Ctrl+R, F5). They are window shortcuts rather than menu items: the
// menu bar holds the one product menu and nothing else. The window sees the
// keys before the page does, like a browser's own shortcuts.

#include <gdk/gdkkeysyms.h>

#include "app/platform/gtk/gtk_platform.hpp"

namespace corvane::platform::gtk {

namespace {

// Also the look of the download bar.
constexpr char kBarCss[] =
    ".corvane-bar { background: @theme_bg_color; border: 1px solid @borders;"
    " border-radius: 6px; padding: 4px 8px; }"
    ".corvane-bar label { margin: 0 6px; }";

void set_status(GtkWidget* label, const std::string& text) {
  gtk_label_set_text(GTK_LABEL(label), text.c_str());
}

}  // namespace

void GtkPlatform::build_find_bar(GtkWidget* overlay) {
  Window& w = *window_;
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_style_context_add_class(gtk_widget_get_style_context(row), "corvane-bar");
  GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
  gtk_css_provider_load_from_data(css.get(), kBarCss, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(overlay), GTK_STYLE_PROVIDER(css.get()),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);

  w.find_entry = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(w.find_entry), "在页面中查找");
  gtk_entry_set_width_chars(GTK_ENTRY(w.find_entry), 24);
  w.find_status = gtk_label_new("");
  GtkWidget* close = gtk_button_new_from_icon_name("window-close-symbolic", GTK_ICON_SIZE_MENU);
  gtk_widget_set_tooltip_text(close, "关闭查找栏");
  gtk_button_set_relief(GTK_BUTTON(close), GTK_RELIEF_NONE);
  gtk_box_pack_start(GTK_BOX(row), w.find_entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), w.find_status, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), close, FALSE, FALSE, 0);

  w.find_bar = gtk_revealer_new();
  gtk_revealer_set_transition_type(GTK_REVEALER(w.find_bar), GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  gtk_container_add(GTK_CONTAINER(w.find_bar), row);
  // Below the window controls, out of the page's drag strip.
  gtk_widget_set_halign(w.find_bar, GTK_ALIGN_END);
  gtk_widget_set_valign(w.find_bar, GTK_ALIGN_START);
  gtk_widget_set_margin_top(w.find_bar, 36);
  gtk_widget_set_margin_end(w.find_bar, 16);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), w.find_bar);
  gtk_widget_show_all(row);
  gtk_widget_set_no_show_all(w.find_bar, TRUE);  // hidden until Ctrl+F

  WebKitFindController* finder = webkit_web_view_get_find_controller(w.view);
  g_signal_connect(w.find_entry, "search-changed", G_CALLBACK(+[](GtkSearchEntry* entry, gpointer data) {
                     auto* self = static_cast<GtkPlatform*>(data);
                     WebKitFindController* finder = webkit_web_view_get_find_controller(self->window_->view);
                     const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
                     if (!text || !*text) {
                       webkit_find_controller_search_finish(finder);
                       set_status(self->window_->find_status, "");
                       return;
                     }
                     webkit_find_controller_search(finder, text,
                                                   WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE |
                                                       WEBKIT_FIND_OPTIONS_WRAP_AROUND,
                                                   G_MAXUINT);
                     webkit_find_controller_count_matches(finder, text,
                                                          WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE, G_MAXUINT);
                   }),
                   this);
  g_signal_connect(finder, "counted-matches", G_CALLBACK(+[](WebKitFindController*, guint count, gpointer data) {
                     auto* self = static_cast<GtkPlatform*>(data);
                     set_status(self->window_->find_status,
                                count == 0 ? std::string("无结果") : std::to_string(count) + " 个结果");
                   }),
                   this);
  g_signal_connect(finder, "failed-to-find-text", G_CALLBACK(+[](WebKitFindController*, gpointer data) {
                     set_status(static_cast<GtkPlatform*>(data)->window_->find_status, "无结果");
                   }),
                   this);
  g_signal_connect(w.find_entry, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer data) -> gboolean {
                     auto* self = static_cast<GtkPlatform*>(data);
                     WebKitFindController* finder = webkit_web_view_get_find_controller(self->window_->view);
                     if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
                       if (event->state & GDK_SHIFT_MASK) {
                         webkit_find_controller_search_previous(finder);
                       } else {
                         webkit_find_controller_search_next(finder);
                       }
                       return TRUE;
                     }
                     if (event->keyval == GDK_KEY_Escape) {
                       self->hide_find_bar();
                       return TRUE;
                     }
                     return FALSE;
                   }),
                   this);
  g_signal_connect(close, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                     static_cast<GtkPlatform*>(data)->hide_find_bar();
                   }),
                   this);
}

void GtkPlatform::show_find_bar() {
  Window& w = *window_;
  gtk_widget_show(w.find_bar);
  gtk_revealer_set_reveal_child(GTK_REVEALER(w.find_bar), TRUE);
  gtk_widget_grab_focus(w.find_entry);
  gtk_editable_select_region(GTK_EDITABLE(w.find_entry), 0, -1);
}

void GtkPlatform::hide_find_bar() {
  Window& w = *window_;
  webkit_find_controller_search_finish(webkit_web_view_get_find_controller(w.view));
  gtk_revealer_set_reveal_child(GTK_REVEALER(w.find_bar), FALSE);
  gtk_widget_hide(w.find_bar);
  gtk_widget_grab_focus(GTK_WIDGET(w.view));
}

void GtkPlatform::forget_find_matches() {
  // A new page: the matches counted on the old one are gone. The bar stays
  // open with its text.
  if (window_ && window_->find_status) set_status(window_->find_status, "");
}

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

void GtkPlatform::print_page() {
  GObjectPtr<WebKitPrintOperation> print(webkit_print_operation_new(window_->view));
  webkit_print_operation_run_dialog(print.get(), GTK_WINDOW(window_->window));
}

gboolean GtkPlatform::on_key_press(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto* self = static_cast<GtkPlatform*>(data);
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
    self->show_find_bar();
  } else if (ctrl_any_shift && (key == GDK_KEY_equal || key == GDK_KEY_plus || key == GDK_KEY_KP_Add)) {
    self->apply_zoom(ZoomStep::In);
  } else if (ctrl && (key == GDK_KEY_minus || key == GDK_KEY_KP_Subtract)) {
    self->apply_zoom(ZoomStep::Out);
  } else if (ctrl && (key == GDK_KEY_0 || key == GDK_KEY_KP_0)) {
    self->apply_zoom(ZoomStep::Reset);
  } else if (ctrl && key == GDK_KEY_p) {
    self->print_page();
  } else if (alt && key == GDK_KEY_Left) {
    webkit_web_view_go_back(view);
  } else if (alt && key == GDK_KEY_Right) {
    webkit_web_view_go_forward(view);
  } else if ((ctrl && key == GDK_KEY_r) || (mods == 0 && key == GDK_KEY_F5)) {
    webkit_web_view_reload(view);
  } else {
    return FALSE;
  }
  return TRUE;
}

}  // namespace corvane::platform::gtk
