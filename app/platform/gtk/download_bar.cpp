#include "app/platform/gtk/download_bar.hpp"

#include <utility>

#include "app/platform/gtk/test_record.hpp"

namespace corvane::platform::gtk {

namespace {

// Seconds the bar stays after a download ended.
constexpr guint kDoneSeconds = 4;

#ifdef CORVANE_TESTING_BUILD
// Tests read what the bar shows from the file this names: a line of text and
// fraction, tab-separated, for each change.
constexpr char kStatusLogVariable[] = "CORVANE_TEST_DOWNLOAD_STATUS";
#endif

}  // namespace

DownloadBar::DownloadBar(GtkOverlay* overlay) {
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
  gtk_style_context_add_class(gtk_widget_get_style_context(row), "corvane-bar");
  label_ = gtk_label_new("");
  gtk_label_set_ellipsize(GTK_LABEL(label_), PANGO_ELLIPSIZE_MIDDLE);
  gtk_label_set_max_width_chars(GTK_LABEL(label_), 48);
  progress_ = gtk_progress_bar_new();
  gtk_widget_set_valign(progress_, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(progress_, 120, -1);
  // Screen readers name the bar's parts by these; the label's text, which
  // changes, is the progress bar's description.
  atk_object_set_name(gtk_widget_get_accessible(label_), "下载");
  atk_object_set_name(gtk_widget_get_accessible(progress_), "下载进度");
  gtk_box_pack_start(GTK_BOX(row), label_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), progress_, FALSE, FALSE, 0);
  bar_ = gtk_revealer_new();
  gtk_container_add(GTK_CONTAINER(bar_), row);
  gtk_widget_set_halign(bar_, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(bar_, GTK_ALIGN_END);
  gtk_widget_set_margin_bottom(bar_, 12);
  gtk_overlay_add_overlay(overlay, bar_);
  gtk_widget_show_all(row);
  gtk_widget_set_no_show_all(bar_, TRUE);
}

DownloadBar::~DownloadBar() {
  if (hide_source_) g_source_remove(hide_source_);
}

void DownloadBar::show(const std::string& text, double fraction, bool done) {
#ifdef CORVANE_TESTING_BUILD
  append_test_record(kStatusLogVariable, text + "\t" + std::to_string(fraction));
#endif
  gtk_label_set_text(GTK_LABEL(label_), text.c_str());
  atk_object_set_description(gtk_widget_get_accessible(progress_), text.c_str());
  gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(progress_), fraction);
  gtk_widget_show(bar_);
  gtk_revealer_set_reveal_child(GTK_REVEALER(bar_), TRUE);
  if (hide_source_) g_source_remove(std::exchange(hide_source_, 0));
  if (!done) return;
  hide_source_ = g_timeout_add_seconds(
      kDoneSeconds,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<DownloadBar*>(data);
        self->hide_source_ = 0;
        gtk_widget_hide(self->bar_);
        return G_SOURCE_REMOVE;
      },
      this);
}

}  // namespace corvane::platform::gtk
