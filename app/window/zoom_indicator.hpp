#pragma once

// The small label that shows the page zoom when it is not the page's own
// size, as a browser's address bar does; it has a button back to 100 %.

#include <optional>
#include <string>

namespace corvane {

namespace platform {
class Platform;
}

// "125%" for 1.25; none at 100 % (the label is hidden there).
std::optional<std::string> zoom_indicator_text(double level);

// Shows `level` on the main window's label, or hides it.
void show_zoom_level(platform::Platform& platform, double level);

}  // namespace corvane
