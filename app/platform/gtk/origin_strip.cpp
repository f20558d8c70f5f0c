#include "app/platform/gtk/origin_strip.hpp"

#include <utility>

#include "app/platform/glib_handles.hpp"
#include "app/platform/gtk/signals.hpp"
#include "app/platform/gtk/test_record.hpp"

namespace corvane::platform::gtk {

namespace {

#ifdef CORVANE_TESTING_BUILD
// Tests read when the strip is on screen from the file this names: "shown",
// the window's label, host, lock state and issuer, tab-separated, each time
// it is mapped; "hidden" and the label each time it is unmapped.
constexpr char kStripRecordVariable[] = "CORVANE_TEST_ORIGIN_STRIP";
#endif

struct Shown {
  std::string host;
  std::string lock;
  std::string issuer;
};

// The address as the engine committed it: host and, when the address names
// one, the port; never a path or a user.
Shown describe(WebKitWebView* view) {
  Shown shown;
  const char* uri = webkit_web_view_get_uri(view);
  const UriPtr parsed(uri ? g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr) : nullptr);
  const bool https = parsed && g_strcmp0(g_uri_get_scheme(parsed.get()), "https") == 0;
  if (parsed && g_uri_get_host(parsed.get())) {
    shown.host = g_uri_get_host(parsed.get());
    if (g_uri_get_port(parsed.get()) > 0) shown.host += ":" + std::to_string(g_uri_get_port(parsed.get()));
  }
  GTlsCertificate* certificate = nullptr;
  GTlsCertificateFlags errors = static_cast<GTlsCertificateFlags>(0);
  const bool tls = https && webkit_web_view_get_tls_info(view, &certificate, &errors) && certificate;
  if (!https) {
    shown.lock = "未加密连接（http）";
    shown.issuer = "无证书";
  } else if (!tls || errors != 0) {
    shown.lock = "证书未通过验证";
  } else {
    shown.lock = "加密连接（https）";
  }
  if (tls) {
    const GCharPtr issuer(g_tls_certificate_get_issuer_name(certificate));
    shown.issuer = issuer ? std::string("证书颁发者：") + issuer.get() : "证书颁发者未知";
  }
  return shown;
}

}  // namespace

OriginStrip::OriginStrip(GtkBox* box, std::string label, std::function<void()> back)
    : label_(std::move(label)), back_(std::move(back)) {
  strip_ = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_style_context_add_class(gtk_widget_get_style_context(strip_), "corvane-origin-strip");
  gtk_widget_set_margin_start(strip_, 8);
  gtk_widget_set_margin_end(strip_, 8);
  host_ = gtk_label_new("");
  // The host in full: a long one wraps on characters instead of losing its
  // telling end to an ellipsis.
  gtk_label_set_line_wrap(GTK_LABEL(host_), TRUE);
  gtk_label_set_line_wrap_mode(GTK_LABEL(host_), PANGO_WRAP_CHAR);
  gtk_label_set_selectable(GTK_LABEL(host_), TRUE);
  gtk_label_set_xalign(GTK_LABEL(host_), 0);
  lock_ = gtk_label_new("");
  issuer_ = gtk_label_new("");
  gtk_label_set_ellipsize(GTK_LABEL(issuer_), PANGO_ELLIPSIZE_END);
  GtkWidget* back_button = gtk_button_new_with_label("返回工作区");
  gtk_box_pack_start(GTK_BOX(strip_), host_, TRUE, TRUE, 0);
  gtk_box_pack_start(GTK_BOX(strip_), lock_, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(strip_), issuer_, FALSE, FALSE, 0);
  gtk_box_pack_end(GTK_BOX(strip_), back_button, FALSE, FALSE, 0);
  gtk_box_pack_start(box, strip_, FALSE, FALSE, 4);
  gtk_widget_show_all(strip_);
  gtk_widget_hide(strip_);
  gtk_widget_set_no_show_all(strip_, TRUE);
  connect(back_button, "clicked", +[](GtkButton*, OriginStrip* self) {
    if (self->back_) self->back_();
  }, this);
#ifdef CORVANE_TESTING_BUILD
  connect(strip_, "map", +[](GtkWidget*, OriginStrip* self) {
    append_test_record(kStripRecordVariable, "shown\t" + self->label_ + "\t" + self->shown_);
  }, this);
  connect(strip_, "unmap", +[](GtkWidget*, OriginStrip* self) {
    append_test_record(kStripRecordVariable, "hidden\t" + self->label_);
  }, this);
#endif
}

void OriginStrip::show(WebKitWebView* view) {
  const Shown shown = describe(view);
  gtk_label_set_text(GTK_LABEL(host_), shown.host.c_str());
  gtk_label_set_text(GTK_LABEL(lock_), shown.lock.c_str());
  gtk_label_set_text(GTK_LABEL(issuer_), shown.issuer.c_str());
  std::string text = shown.host + "\t" + shown.lock + "\t" + shown.issuer;
  if (gtk_widget_get_mapped(strip_) && text != shown_) {
    // Another sign-in page while it stays on screen: recorded as shown again.
    shown_ = std::move(text);
    gtk_widget_hide(strip_);
  } else {
    shown_ = std::move(text);
  }
  gtk_widget_show(strip_);
}

void OriginStrip::hide() { gtk_widget_hide(strip_); }

}  // namespace corvane::platform::gtk
