#pragma once

// The window's events on the event bus, to the listeners of the window's
// own page: window.focus, window.blur, window.resized, window.moved,
// window.theme_changed, window.scale_changed and window.close_requested.

#include <string_view>

#include "app/facilities/event_bus.hpp"
#include "app/platform/platform.hpp"

namespace corvane {

void emit_window_event(EventBus& bus, const platform::WindowEvent& event);

// The user, or the page through window.close, asked to close the window. It
// tells; whatever the close handler decides still happens.
void emit_close_requested(EventBus& bus, std::string_view window_label);

}  // namespace corvane
