#pragma once

// The update configuration for the current settings and this build.

#include "core/update_config.hpp"

namespace corvane {

struct AppState;

// Holds `update_url` and then `update_enabled` while deciding, so the two are
// read as one consistent pair.
UpdateConfig resolve_update_config(const AppState& state);

}  // namespace corvane
