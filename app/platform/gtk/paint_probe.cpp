/*
 * Runs an asynchronous script in the page and prints the time once it ends, even with an error.
 */
#include "app/platform/gtk/paint_probe.hpp"

#include <cstdio>

namespace corvane::platform::gtk {

void report_first_paint(WebKitWebView* view) {
  // Frame callbacks run before painting, so only the second one comes after the first frame's
  // paint.
  static constexpr char kTwoFrames[] =
      "await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));"
      "return 1;";
  webkit_web_view_call_async_javascript_function(
      view, kTwoFrames, -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (value) g_object_unref(value);
        if (error) g_error_free(error);
        std::printf("first-paint %lld\n", static_cast<long long>(g_get_monotonic_time()));
        // Piped output is block-buffered, so an unflushed line could stay unseen until exit.
        std::fflush(stdout);
      },
      nullptr);
}

}  // namespace corvane::platform::gtk
