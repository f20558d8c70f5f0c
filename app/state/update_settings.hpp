#pragma once

// The update configuration for the current settings and this build.

#include <optional>

#include "core/update/rollout.hpp"
#include "core/update_config.hpp"

namespace corvane {

struct AppState;
class Log;  // core/log.hpp

// Holds `update_url` and then `update_enabled` while deciding, so the two are
// read as one consistent pair.
UpdateConfig resolve_update_config(const AppState& state);

// The channel the administrator locked, else the one in preferences.json
// beside settings.json, read at each check so that an edited file counts
// without a restart, else the administrator's default, else stable. A
// preference that cannot be used is reported on standard error and in the
// log, and left out.
UpdateChannel resolve_update_channel(const AppState& state, Log& log);

// This installation's rollout bucket, from the id file beside settings.json
// (made on first need). Nothing when no id can be kept, reported on standard
// error and in the log; the rollout then treats the installation as the last
// bucket.
std::optional<int> installation_bucket(const AppState& state, Log& log);

// Once a change of the update settings is saved: an update found under the
// old configuration is forgotten, and installing asks for a fresh check.
void forget_found_update(AppState& state);

}  // namespace corvane
