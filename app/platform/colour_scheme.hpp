#pragma once

// The desktop's colour scheme in the words its two sources use: the settings
// portal's org.freedesktop.appearance color-scheme (a number) and GNOME's
// org.gnome.desktop.interface color-scheme (a name). Anything else, a value a
// newer desktop may add among them, counts as no preference.

#include <cstdint>
#include <string_view>

#include "app/platform/platform.hpp"

namespace corvane::platform {

inline ColourScheme portal_colour_scheme(std::uint32_t value) {
  if (value == 1) return ColourScheme::PreferDark;
  if (value == 2) return ColourScheme::PreferLight;
  return ColourScheme::NoPreference;
}

inline ColourScheme gnome_colour_scheme(std::string_view value) {
  if (value == "prefer-dark") return ColourScheme::PreferDark;
  if (value == "prefer-light") return ColourScheme::PreferLight;
  return ColourScheme::NoPreference;
}

}  // namespace corvane::platform
