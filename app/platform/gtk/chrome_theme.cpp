// The colours of the program's own parts. The theme's dark variant draws the
// menus, bars and controls; the menu bar and the window controls sit on the
// program's own background (the window's, the page's title strip) and get
// colours of their own that hold on it whatever GTK theme is in use (even a
// dark one forced by GTK_THEME on a light window).

#include <string>

#include "app/platform/gtk/colour_scheme_watch.hpp"
#include "app/platform/gtk/gtk_platform.hpp"

namespace corvane::platform::gtk {

namespace {

struct ChromeColours {
  const char* background;  // the window's, behind the menu bar
  const char* text;        // 14:1 and more on the background and the title strip
  const char* hover;
  const char* focus;       // 3:1 and more against the background
};

constexpr ChromeColours kLight{"#F8FAFC", "#1F2937", "#E2E8F0", "#1D4ED8"};
constexpr ChromeColours kDark{"#121824", "#E5E7EB", "#2A3446", "#7AA7F0"};

std::string chrome_css(const ChromeColours& c) {
  const std::string text = c.text, background = c.background, hover = c.hover, focus = c.focus;
  return "menubar { background-color: " + background + "; color: " + text + "; }"
         "menubar > menuitem, menubar > menuitem:hover { color: " + text + "; }"
         "menubar > menuitem:hover { background-color: " + hover + "; }"
         // The theme's shadow under the glyph is made for its own background.
         "headerbar.corvane-controls button.titlebutton { color: " + text + "; -gtk-icon-shadow: none; }"
         "headerbar.corvane-controls button.titlebutton:hover { background-color: " + hover + "; }"
         "headerbar.corvane-controls button.titlebutton:focus { outline: 2px solid " + focus +
         "; outline-offset: -2px; }";
}

}  // namespace

ColourScheme GtkPlatform::desktop_colour_scheme() {
  assert_main_thread();
  return colour_scheme_watch().current();
}

void GtkPlatform::set_colour_scheme_handler(std::function<void(ColourScheme scheme)> handler) {
  assert_main_thread();
  colour_scheme_handler_ = std::move(handler);
  (void)colour_scheme_watch();
}

ColourSchemeWatch& GtkPlatform::colour_scheme_watch() {
  if (!colour_scheme_watch_) {
    colour_scheme_watch_ = std::make_unique<ColourSchemeWatch>([this](ColourScheme scheme) {
      if (colour_scheme_handler_) colour_scheme_handler_(scheme);
    });
  }
  return *colour_scheme_watch_;
}

void GtkPlatform::apply_theme(Theme theme) {
  assert_main_thread();
  GdkScreen* screen = gdk_screen_get_default();
  GtkSettings* settings = gtk_settings_get_default();
  if (!screen || !settings) return;
  // The web engine takes the pages' prefers-color-scheme from this too.
  g_object_set(settings, "gtk-application-prefer-dark-theme", theme == Theme::Dark, nullptr);
  if (!chrome_css_) {
    chrome_css_ = GObjectPtr<GtkCssProvider>(gtk_css_provider_new());
    gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(chrome_css_.get()),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  }
  const std::string css = chrome_css(theme == Theme::Dark ? kDark : kLight);
  gtk_css_provider_load_from_data(chrome_css_.get(), css.c_str(), -1, nullptr);
}

}  // namespace corvane::platform::gtk
