#include "app/platform/gtk/zoom_indicator.hpp"

#include "app/platform/gtk/signals.hpp"

namespace corvane::platform::gtk {

ZoomIndicator::ZoomIndicator(GtkOverlay* overlay, std::function<void()> reset) : reset_(std::move(reset)) {
  box_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  // The bars' class: the same colours as the find and download bars.
  gtk_style_context_add_class(gtk_widget_get_style_context(box_), "corvane-bar");
  label_ = gtk_label_new("");
  atk_object_set_name(gtk_widget_get_accessible(label_), "页面缩放");
  GtkWidget* button = gtk_button_new_with_label("重置");
  gtk_widget_set_tooltip_text(button, "恢复实际大小（Ctrl+0）");
  atk_object_set_name(gtk_widget_get_accessible(button), "恢复实际大小");
  gtk_box_pack_start(GTK_BOX(box_), label_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(box_), button, FALSE, FALSE, 0);
  // Bottom right: the find bar holds the top right, the download bar the
  // bottom middle.
  gtk_widget_set_halign(box_, GTK_ALIGN_END);
  gtk_widget_set_valign(box_, GTK_ALIGN_END);
  gtk_widget_set_margin_end(box_, 16);
  gtk_widget_set_margin_bottom(box_, 16);
  gtk_overlay_add_overlay(overlay, box_);
  gtk_widget_show_all(box_);
  gtk_widget_hide(box_);
  gtk_widget_set_no_show_all(box_, TRUE);  // hidden at 100 %
  connect(button, "clicked", +[](GtkButton*, ZoomIndicator* self) {
    if (self->reset_) self->reset_();
  }, this);
}

void ZoomIndicator::show(const std::optional<std::string>& text) {
  if (!text) {
    gtk_widget_hide(box_);
    return;
  }
  gtk_label_set_text(GTK_LABEL(label_), text->c_str());
  gtk_widget_show(box_);
}

}  // namespace corvane::platform::gtk
