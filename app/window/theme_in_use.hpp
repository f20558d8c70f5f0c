#pragma once

// Which colours the program's own parts wear: the shell theme the user chose,
// and for "system" what the desktop says. A desktop with no preference gets
// the light colours, as applications on it do.

#include <string_view>

#include "app/platform/platform.hpp"

namespace corvane {

class AppContext;  // app/app_context.hpp

platform::Theme theme_in_use(std::string_view shell_theme, platform::ColourScheme desktop);

// The window's colour behind the page, before the page paints and around it.
platform::Rgba theme_background(platform::Theme theme);

// Puts the theme in use (the shell theme and ctx.desktop_scheme) on the
// native parts and the main window's background. Main thread only.
void apply_theme_in_use(AppContext& ctx);

}  // namespace corvane
