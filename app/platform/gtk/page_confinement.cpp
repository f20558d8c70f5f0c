// The engine's sandbox applied to the web context, the window's own pages
// as the only ones shown where it cannot confine pages (unless the
// administrator allows it), and the notice that says so in the window.
//
// Nothing beyond the engine's own list is made visible to web processes:
// pages read no file of the user's. The shell pages come through the
// program's scheme, answered by this process; downloads are written by the
// network process; fonts, themes and the display are the engine's own
// choice.

#include "app/platform/gtk/gtk_platform.hpp"
#include "app/platform/gtk/signals.hpp"

namespace corvane::platform::gtk {

namespace {

std::string notice_text(const PageConfinement& confinement, bool allowed) {
  if (allowed) {
    return "网页进程没有完整的沙箱保护：" + confinement.reason +
           "。管理员的策略允许这样运行，但网页中的漏洞可能危及您的文件和登录信息。";
  }
  return "网页进程没有完整的沙箱保护：" + confinement.reason +
         "。为保护您的文件和登录信息，本程序只显示自带的页面，不打开网页应用。管理员可在策略中设置 "
         "allow_unconfined_web_process 允许这样运行。";
}

}  // namespace

void GtkPlatform::confine(WebKitWebContext* context) {
  const PageConfinement confinement = sandbox_.result();
  // Partial still filters system calls and hides the file system.
  if (confinement.level != PageConfinement::Level::None) webkit_web_context_set_sandbox_enabled(context, TRUE);
  remote_pages_ = confinement.level == PageConfinement::Level::Full || unconfined_allowed_;
}

bool GtkPlatform::refuses(const std::string& uri) const {
  if (remote_pages_) return false;
  const UriPtr parsed(g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!parsed) return uri != "about:blank" && uri != "about:srcdoc";
  return !(g_strcmp0(g_uri_get_scheme(parsed.get()), pages_.scheme.c_str()) == 0 &&
           g_strcmp0(g_uri_get_host(parsed.get()), pages_.host.c_str()) == 0);
}

GtkWidget* GtkPlatform::with_confinement_notice(GtkWidget* page_area) {
  const PageConfinement confinement = sandbox_.result();
  if (confinement.level == PageConfinement::Level::Full) return page_area;
  GtkWidget* bar = gtk_info_bar_new();
  gtk_info_bar_set_message_type(GTK_INFO_BAR(bar), unconfined_allowed_ ? GTK_MESSAGE_WARNING : GTK_MESSAGE_ERROR);
  gtk_info_bar_set_show_close_button(GTK_INFO_BAR(bar), TRUE);
  GtkWidget* label = gtk_label_new(notice_text(confinement, unconfined_allowed_).c_str());
  gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_xalign(GTK_LABEL(label), 0);
  gtk_container_add(GTK_CONTAINER(gtk_info_bar_get_content_area(GTK_INFO_BAR(bar))), label);
  // Closed, it says nothing new until the next start.
  connect(bar, "response", +[](GtkInfoBar* shown, gint, GtkWidget*) { gtk_widget_hide(GTK_WIDGET(shown)); },
          bar);
  // Beneath the page rather than over it: drawn over a sandboxed web view,
  // the bar kept every pointer event from the page.
  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(column), page_area, TRUE, TRUE, 0);
  gtk_box_pack_end(GTK_BOX(column), bar, FALSE, FALSE, 0);
  return column;
}

}  // namespace corvane::platform::gtk
