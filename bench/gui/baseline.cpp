// The yardstick for the program's start-up time and memory: a bare WebKitGTK
// window that serves the same embedded boot page over a custom scheme and
// reports its first paint the same way (app/platform/gtk/paint_probe.hpp).
// Nothing else: no application state, menu, page bridge or settings.

#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/assets.hpp"
#include "app/platform/gtk/paint_probe.hpp"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  std::string path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  const auto asset = corvane::find_asset(path.empty() ? "index.html" : path);
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(
      asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
  const std::string mime(asset->mime);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(asset->bytes.size()),
                                   mime.c_str());
  g_object_unref(stream);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event == WEBKIT_LOAD_FINISHED) corvane::platform::gtk::report_first_paint(view);
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext* context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "corvane", serve, nullptr, nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 800);
  GtkWidget* view = webkit_web_view_new();
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "corvane://localhost/index.html");
  gtk_main();
  return 0;
}
