/*
 * Resolves the user's shell theme and the desktop's preference to dark or light, then applies the
 * result to the platform and to the main window's background.
 */
#include "app/window/theme_in_use.hpp"

#include "app/app_context.hpp"
#include "app/state/app_state.hpp"
#include "app/surface/page_trust.hpp"

namespace corvane {

platform::Theme theme_in_use(std::string_view shell_theme, platform::ColourScheme desktop) {
  if (shell_theme == "dark") return platform::Theme::Dark;
  // The desktop counts only for "system"; "light" and any unknown text fall through to Light.
  if (shell_theme == "system" && desktop == platform::ColourScheme::PreferDark) return platform::Theme::Dark;
  return platform::Theme::Light;
}

platform::Rgba theme_background(platform::Theme theme) {
  if (theme == platform::Theme::Dark) return {0x12, 0x18, 0x24, 0xFF};
  return {0xF8, 0xFA, 0xFC, 0xFF};
}

void apply_theme_in_use(AppContext& ctx) {
  const platform::Theme theme = theme_in_use(ctx.state().shell_theme.get(), ctx.desktop_scheme);
  // The native parts are themed even when there is no main window yet.
  ctx.platform.apply_theme(theme);
  const std::string label(main_window_label);
  // A window left in the other colour is no reason to fail what asked.
  if (ctx.platform.has_window(label)) (void)ctx.platform.set_background(label, theme_background(theme));
}

}  // namespace corvane
