/*
 * Builds a search row inside a revealer laid over the page and ties it to the web view's find
 * controller. Typing starts a search and a separate count; the count comes back by signal and,
 * through position_, becomes the text beside the field. Buttons and keys both go through step(),
 * which moves the engine's match and position_ together. The signal handlers are static and get
 * the bar's address as their data, so the finder's handlers must be disconnected before the bar
 * goes.
 */
#include "app/platform/gtk/find_bar.hpp"

#include <gdk/gdkkeysyms.h>

#include "app/platform/gtk/signals.hpp"

namespace corvane::platform::gtk {

namespace {

// What a screen reader calls the widget.
void name(GtkWidget* widget, const char* text) {
  atk_object_set_name(gtk_widget_get_accessible(widget), text);
}

// A flat icon button that says what it does, to the pointer and to screen
// readers alike.
GtkWidget* icon_button(const char* icon, const char* text) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_MENU);
  gtk_widget_set_tooltip_text(button, text);
  gtk_button_set_relief(GTK_BUTTON(button), GTK_RELIEF_NONE);
  name(button, text);
  return button;
}

}  // namespace

FindBar::FindBar(GtkOverlay* overlay, WebKitWebView* view)
    : view_(view),
      finder_(GObjectPtr<WebKitFindController>::retain(webkit_web_view_get_find_controller(view))) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 4);
  gtk_style_context_add_class(gtk_widget_get_style_context(row), "corvane-bar");
  entry_ = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(entry_), "在页面中查找");
  gtk_entry_set_width_chars(GTK_ENTRY(entry_), 24);
  name(entry_, "在页面中查找");
  status_ = gtk_label_new("");
  name(status_, "查找结果");
  GtkWidget* previous = icon_button("go-up-symbolic", "上一个（Shift+Enter）");
  GtkWidget* next = icon_button("go-down-symbolic", "下一个（Enter）");
  GtkWidget* close = icon_button("window-close-symbolic", "关闭查找栏（Esc）");
  gtk_box_pack_start(GTK_BOX(row), entry_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), status_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), previous, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), next, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), close, FALSE, FALSE, 0);

  bar_ = gtk_revealer_new();
  gtk_revealer_set_transition_type(GTK_REVEALER(bar_), GTK_REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
  gtk_container_add(GTK_CONTAINER(bar_), row);
  // Below the window controls, out of the page's drag strip.
  gtk_widget_set_halign(bar_, GTK_ALIGN_END);
  gtk_widget_set_valign(bar_, GTK_ALIGN_START);
  gtk_widget_set_margin_top(bar_, 36);
  gtk_widget_set_margin_end(bar_, 16);
  gtk_overlay_add_overlay(overlay, bar_);
  // Shown on its own because the flag set next keeps a show-all of the window from reaching into
  // bar_. After this only bar_ itself is left for show() and hide() to switch.
  gtk_widget_show_all(row);
  gtk_widget_set_no_show_all(bar_, TRUE);  // hidden until Ctrl+F

  connect(entry_, "search-changed", on_search_changed, this);
  connect(entry_, "key-press-event", on_entry_key, this);
  connect(close, "clicked", on_close, this);
  connect(previous, "clicked", +[](GtkButton*, FindBar* self) { self->step(false); }, this);
  connect(next, "clicked", +[](GtkButton*, FindBar* self) { self->step(true); }, this);
  connect(finder_.get(), "counted-matches", on_counted_matches, this);
  connect(finder_.get(), "failed-to-find-text", on_failed_to_find, this);
}

FindBar::~FindBar() {
  // The widgets go with the window; the find controller may stay a while.
  g_signal_handlers_disconnect_by_data(finder_.get(), this);
}

void FindBar::show() {
  gtk_widget_show(bar_);
  gtk_revealer_set_reveal_child(GTK_REVEALER(bar_), TRUE);
  gtk_widget_grab_focus(entry_);
  // Selects the whole text (-1 means up to the end), so that typing replaces the last search while
  // Enter still repeats it.
  gtk_editable_select_region(GTK_EDITABLE(entry_), 0, -1);
}

void FindBar::hide() {
  // Ends the engine's search, which takes its highlights off the page; the entry keeps its text.
  webkit_find_controller_search_finish(finder_.get());
  gtk_revealer_set_reveal_child(GTK_REVEALER(bar_), FALSE);
  gtk_widget_hide(bar_);
  // Keys go to the page again instead of a field that is no longer visible.
  gtk_widget_grab_focus(GTK_WIDGET(view_));
}

void FindBar::forget_matches() {
  position_.restart();
  set_status("");
}

void FindBar::step(bool forward) {
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry_));
  // With an empty field there is no search to step through, and position_ must not move without
  // the engine.
  if (!text || !*text) return;
  if (forward) {
    webkit_find_controller_search_next(finder_.get());
    position_.next();
  } else {
    webkit_find_controller_search_previous(finder_.get());
    position_.previous();
  }
  set_status(position_.text());
}

void FindBar::set_status(const std::string& text) {
  gtk_label_set_text(GTK_LABEL(status_), text.c_str());
}

void FindBar::on_search_changed(GtkSearchEntry* entry, FindBar* self) {
  WebKitFindController* finder = self->finder_.get();
  const char* text = gtk_entry_get_text(GTK_ENTRY(entry));
  // The place among the old text's matches means nothing for the new one, so it goes before either
  // branch.
  self->position_.restart();
  if (!text || !*text) {
    webkit_find_controller_search_finish(finder);
    self->set_status("");
    return;
  }
  // Wrapping around lets a step past the last match go on from the first. G_MAXUINT sets no
  // practical limit on the matches.
  webkit_find_controller_search(
      finder, text, WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND, G_MAXUINT);
  // The search itself gives no total for the label; this one arrives later, in
  // on_counted_matches().
  webkit_find_controller_count_matches(finder, text, WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE, G_MAXUINT);
}

void FindBar::on_counted_matches(WebKitFindController*, guint count, FindBar* self) {
  self->position_.counted(count);
  self->set_status(self->position_.text());
}

void FindBar::on_failed_to_find(WebKitFindController*, FindBar* self) {
  // No match is handled as a count of 0, so the label's text comes from position_ here too.
  self->position_.counted(0);
  self->set_status(self->position_.text());
}

gboolean FindBar::on_entry_key(GtkWidget*, GdkEventKey* event, FindBar* self) {
  if (event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter) {
    // Shift held makes the masked state non-zero, so the negation gives false and the step goes
    // back; plain Enter gives true. TRUE then keeps the key from the entry's own handling.
    self->step(!(event->state & GDK_SHIFT_MASK));
    return TRUE;
  }
  if (event->keyval == GDK_KEY_Escape) {
    self->hide();
    return TRUE;
  }
  // Other keys go on to the entry, which edits its text as usual.
  return FALSE;
}

void FindBar::on_close(GtkButton*, FindBar* self) { self->hide(); }

}  // namespace corvane::platform::gtk
