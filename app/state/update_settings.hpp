#pragma once

// The update configuration for the current settings and this build.

#include "core/update_config.hpp"

namespace corvane {

struct AppState;

// Holds `update_url` and then `update_enabled` while deciding, so the two are
// read as one consistent pair.
UpdateConfig resolve_update_config(const AppState& state);

// Once a change of the update settings is saved: an update found under the
// old configuration is forgotten, and installing asks for a fresh check.
void forget_found_update(AppState& state);

}  // namespace corvane
