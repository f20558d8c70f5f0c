// The yardstick for the program's start-up time and memory: a bare WebKitGTK
// window that registers the custom scheme, serves the same embedded boot page
// with the same response headers and loads it, with the engine's default
// settings and web context: no tuning, so that whatever the program does to
// start sooner or keep less shows against the engine as it comes. The page's
// one start-up call, get_settings, is answered by a stand-in in the page
// itself on the next task, as if native code cost nothing, so that the page
// goes on to draw its hub as it does in the program. Nothing else: no
// application state, menu, native page bridge or settings.
//
//   gui_baseline [URL]   loads URL instead of the boot page (the memory
//                        figures load the demo web application in both)

#include <string>

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "app/window/assets.hpp"

namespace {

void serve(WebKitURISchemeRequest* request, gpointer) {
  static constexpr std::string_view not_found = "Not Found";
  std::string path = webkit_uri_scheme_request_get_path(request);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  const auto asset = corvane::find_asset(path.empty() ? "index.html" : path);
  const std::string_view bytes = asset ? asset->bytes : not_found;
  const std::string mime(asset ? asset->mime : "text/plain; charset=utf-8");
  GInputStream* stream = g_memory_input_stream_new_from_data(
      bytes.data(), static_cast<gssize>(bytes.size()), nullptr);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(bytes.size()));
  webkit_uri_scheme_response_set_status(response, asset ? 200 : 404, asset ? "OK" : "Not Found");
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  const std::string csp(corvane::content_security_policy());
  soup_message_headers_append(headers, "Content-Security-Policy", csp.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The boot page's view of the program's settings when it starts on the hub.
constexpr char kStandIn[] = R"js(
window.__CORVANE__ = {
  call(command) {
    return new Promise((resolve, reject) => setTimeout(() => {
      if (command === "get_settings") {
        resolve({ startup_mode: "hub", shell_theme: "system", deploy_mode: "saas",
                  version: "0.0.0", server_url: "", web_app_url: "" });
      } else {
        reject({ code: "unknown_command", text: "unknown command: " + command });
      }
    }, 0));
  },
};
)js";

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const char* url = argc > 1 ? argv[1] : "corvane://localhost/index.html";
  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "corvane", serve, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(
      webkit_web_context_get_security_manager(context), "corvane");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "Baseline");
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 800);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* stand_in = webkit_user_script_new(
      kStandIn, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      nullptr, nullptr);
  webkit_user_content_manager_add_script(content, stand_in);
  webkit_user_script_unref(stand_in);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_main();
  g_object_unref(context);
  return 0;
}
