#pragma once

// The window controls (minimise, maximise or restore, close) that the header
// bar draws. GTK builds them unfocusable and names them in its own
// translation only, and builds them anew at each change of the window's
// state.

#include <gtk/gtk.h>

namespace corvane::platform::gtk {

// Makes the controls of `controls` keyboard-focusable and names them for
// screen readers, now and after each rebuild. `window` holds `controls`.
void keep_window_controls_accessible(GtkWidget* window, GtkWidget* controls);

}  // namespace corvane::platform::gtk
