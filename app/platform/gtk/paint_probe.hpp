#pragma once

// Start-up measurement for the GUI benchmark (bench/gui): once a load has
// finished, waits for the page's next two animation frames (the first frame
// after the load is then on screen) and writes "first-paint <µs>" with the
// monotonic clock to standard output. Used by testing builds only, when the
// environment asks for it, and by the bare baseline program.

#include <webkit2/webkit2.h>

namespace corvane::platform::gtk {

inline constexpr char paint_probe_variable[] = "CORVANE_BENCH_FIRST_PAINT";

void report_first_paint(WebKitWebView* view);

}  // namespace corvane::platform::gtk
