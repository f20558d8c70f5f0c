#include "app/window/theme_in_use.hpp"

#include <gtest/gtest.h>

#include "app/platform/colour_scheme.hpp"
#include "app/state/app_state.hpp"
#include "headless_app.hpp"

namespace corvane {
namespace {

using platform::ColourScheme;
using platform::Theme;
using testing_support::HeadlessApp;

constexpr platform::Rgba kLight{0xF8, 0xFA, 0xFC, 0xFF};
constexpr platform::Rgba kDark{0x12, 0x18, 0x24, 0xFF};

TEST(ThemeInUse, FollowsTheShellThemeAndForSystemTheDesktop) {
  struct Case {
    const char* shell_theme;
    ColourScheme desktop;
    Theme expected;
  };
  const Case cases[] = {
      {"dark", ColourScheme::NoPreference, Theme::Dark},
      {"dark", ColourScheme::PreferLight, Theme::Dark},
      {"dark", ColourScheme::PreferDark, Theme::Dark},
      {"default", ColourScheme::NoPreference, Theme::Light},
      {"default", ColourScheme::PreferDark, Theme::Light},
      {"default", ColourScheme::PreferLight, Theme::Light},
      {"system", ColourScheme::PreferDark, Theme::Dark},
      {"system", ColourScheme::PreferLight, Theme::Light},
      // No answer from the desktop: light, as its other applications are.
      {"system", ColourScheme::NoPreference, Theme::Light},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(theme_in_use(c.shell_theme, c.desktop), c.expected)
        << c.shell_theme << " with desktop scheme " << static_cast<int>(c.desktop);
  }
  EXPECT_EQ(theme_background(Theme::Dark), kDark);
  EXPECT_EQ(theme_background(Theme::Light), kLight);
}

TEST(ThemeInUse, ReadsBothDesktopSources) {
  EXPECT_EQ(platform::portal_colour_scheme(0), ColourScheme::NoPreference);
  EXPECT_EQ(platform::portal_colour_scheme(1), ColourScheme::PreferDark);
  EXPECT_EQ(platform::portal_colour_scheme(2), ColourScheme::PreferLight);
  EXPECT_EQ(platform::portal_colour_scheme(3), ColourScheme::NoPreference);  // a value of a later desktop
  EXPECT_EQ(platform::gnome_colour_scheme("default"), ColourScheme::NoPreference);
  EXPECT_EQ(platform::gnome_colour_scheme("prefer-dark"), ColourScheme::PreferDark);
  EXPECT_EQ(platform::gnome_colour_scheme("prefer-light"), ColourScheme::PreferLight);
  EXPECT_EQ(platform::gnome_colour_scheme(""), ColourScheme::NoPreference);
}

TEST(ThemeInUse, SystemFollowsTheDesktopWhileRunningAndAChosenThemeDoesNot) {
  HeadlessApp app;  // nothing stored: "system"
  ASSERT_EQ(app.state().shell_theme.get(), "system");
  EXPECT_EQ(app.platform.applied_themes(), std::vector{Theme::Light});

  app.platform.set_desktop_colour_scheme(ColourScheme::PreferDark);
  app.platform.drain();
  EXPECT_EQ(app.platform.applied_themes().back(), Theme::Dark);
  EXPECT_EQ(app.platform.backgrounds().back().colour, kDark);

  // The user's choice counts at once, over the desktop's.
  ASSERT_TRUE(app.call("set_shell_theme", {{"theme", "default"}}).ok);
  EXPECT_EQ(app.platform.applied_themes().back(), Theme::Light);
  EXPECT_EQ(app.platform.backgrounds().back().colour, kLight);
  const auto applied = app.platform.applied_themes().size();
  app.platform.set_desktop_colour_scheme(ColourScheme::PreferLight);
  app.platform.drain();
  EXPECT_EQ(app.platform.applied_themes().back(), Theme::Light);

  ASSERT_TRUE(app.call("set_shell_theme", {{"theme", "system"}}).ok);
  EXPECT_GT(app.platform.applied_themes().size(), applied);
  EXPECT_EQ(app.platform.applied_themes().back(), Theme::Light);
  ASSERT_TRUE(app.call("set_shell_theme", {{"theme", "dark"}}).ok);
  EXPECT_EQ(app.platform.applied_themes().back(), Theme::Dark);
  EXPECT_EQ(app.platform.backgrounds().back().colour, kDark);
}

}  // namespace
}  // namespace corvane
